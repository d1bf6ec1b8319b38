#pragma once

// The multigrid table: Kestrolin's conjugate gradients preconditioned by its smoothed-aggregation
// multigrid (solver 1, preconditioner 6) against hypre's PCG with BoomerAMG, which runs as the
// child program peer_hypre beside peer_bench, on generated SPD systems (Poisson, linear
// elasticity, anisotropic and jumping-coefficient diffusion), 1 and 2 threads, both sides to
// ‖b − A·x‖₂ ≤ 1e-8·‖b‖₂. Arguments: [--quick] [--repeats N] [--timeout SECONDS].
int MultigridBench(int argc, char** argv);
