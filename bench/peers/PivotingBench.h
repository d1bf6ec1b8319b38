#pragma once

// The pivoting table: Kestrolin's LU with pivoting (type 6) against UMFPACK, KLU and MUMPS
// (unsymmetric), its symmetric indefinite LDLᵀ (type 7) against MUMPS (SYM = 2), and type 6
// against type 5 on systems that need no pivoting. The peers run as child programs beside
// peer_bench. Arguments: [--quick] [--repeats N] [--timeout SECONDS] [matrix dir …].
int PivotingBench(int argc, char** argv);
