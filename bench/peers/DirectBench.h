#pragma once

// The direct table: Kestrolin's Cholesky (type 2), ordering, symbolic and numeric factorization
// and solve in this process, against CHOLMOD's supernodal Cholesky with METIS and with AMD, which
// runs as the child program peer_cholmod beside peer_bench with the environment a user's program
// has, on 3D and 2D Poisson systems, 1 and 2 threads: phases, nnz(L), peak memory and the ratios.
// Arguments: [--quick] [--repeats N] [--timeout SECONDS].
int DirectBench(int argc, char** argv);
