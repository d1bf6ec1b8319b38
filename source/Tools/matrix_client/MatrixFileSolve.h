#pragma once

#include "Options.h"

// The solve mode: reads the matrix file (and b, x and the fixed equations when given), sends the
// system to the running server, solves as often as asked, reports each answer on standard error
// and writes the last solution. Returns the exit status: 1 on a short, missing or non-finite
// answer and when a solve is not valid. A file that cannot be read raises MatrixMarketError, a
// server that cannot be reached ToolError.
int SolveMatrixFile(const Options& options);
