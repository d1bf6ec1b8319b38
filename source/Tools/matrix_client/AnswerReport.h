#pragma once

// What matrix_client prints on standard error about each answer of the server: its status record,
// the relative residual of that record, and matrix_client's own check of the answer against the
// system it sent, labelled apart.

#include <vector>

#include "Wire/Status.h"

// The values of an answer that are NaN or infinite.
int NotFinite(const std::vector<double>& solution);

// "solve N status: …": the status record of a solve.
void PrintStatus(int solve, const kestrolin::Wire::Status& status);

// "solve N answered in T s, relative residual R": R is the server's ‖b − A·x‖ / ‖b‖ from the
// status record ("b = 0" when its ‖b‖ is 0). Without a record (a replayed stream that asks for
// none) the line says that R is not known.
void PrintAnswer(int solve, double seconds, const kestrolin::Wire::Status* status);

// Sums of squares over the free equations of a system: of b − A·x and of b.
struct FreeResidual
{
  double residual2 = 0.0;
  double rightHandSide2 = 0.0;
  void Add(double b, double ax)
  {
    residual2 += (b - ax) * (b - ax);
    rightHandSide2 += b * b;
  }
};

// "solve N, check against the <source> system: ||b - A x|| / ||b|| = …" (source: "file's",
// "capture's"): the answer in the system as it was sent, over the free equations, b as given (not
// the server's b, which has the fixed values' couplings moved in).
void PrintCheck(int solve, const char* source, const FreeResidual& sums);
