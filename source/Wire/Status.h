#pragma once

// The status of the last solve, as the server answers the Status command: a fixed record of
// statusRecordBytes bytes, little-endian, on the result pipe.
//
//   offset  field              type     meaning
//   0       version            int32    statusVersion
//   4       outcome            int32    an Outcome below
//   8       steps              int32    Krylov steps of the solve; 0 for a direct solve
//   12      reason             int32    PETSc's KSP converged reason; 0 for every solver but PETSc
//   16      residualNorm       float64  ‖b − A·x‖₂ of the solved system (fixed equations
//                                       eliminated), over its free equations
//   24      rightHandSideNorm  float64  ‖b‖₂ of that system over its free equations
//   32      backwardError      float64  ‖b − A·x‖∞ / (‖A‖∞·‖x‖∞ + ‖b‖∞)
//   40      buildSeconds       float64  wall time of the last BuildSolver
//   48      solveSeconds       float64  wall time of the solve
//   56      peakMemory         uint64   peak bytes the server has held so far
//
// Before any Solve the outcome is NoSolve and every figure 0.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Wire/Protocol.h"

namespace kestrolin
{
namespace Wire
{
const int32_t statusVersion = 1;
const size_t statusRecordBytes = 64;

enum class Outcome : int32_t
{
  Valid = 0,        // the answer may be trusted
  NotConverged = 1, // an iterative method stopped at its step limit short of the tolerance
  Breakdown = 2,    // an iterative method broke down or met a NaN
  Inaccurate = 3,   // a direct solve: a zero, missing or non-finite pivot, or a backward error
                    // above the bound
  Refused = 4,      // the method does not accept this matrix (Cholesky or LDLT: not symmetric;
                    // multigrid: a row without a diagonal entry)
  NoSolve = 5,      // no Solve yet
  Stale = 6         // the matrix or the fixed equations changed after BuildSolver: the answer
                    // is that of the system of the last build
};

inline const char* OutcomeName(Outcome outcome)
{
  switch (outcome)
  {
  case Outcome::Valid: return "valid";
  case Outcome::NotConverged: return "not converged";
  case Outcome::Breakdown: return "breakdown";
  case Outcome::Inaccurate: return "inaccurate";
  case Outcome::Refused: return "refused";
  case Outcome::NoSolve: return "no solve";
  case Outcome::Stale: return "stale";
  }
  return "unknown";
}

struct Status
{
  Outcome outcome = Outcome::NoSolve;
  int32_t steps = 0;
  int32_t reason = 0; // PETSc's KSPConvergedReason; 0 for every other solver
  double residualNorm = 0;
  double rightHandSideNorm = 0;
  double backwardError = 0;
  double buildSeconds = 0;
  double solveSeconds = 0;
  uint64_t peakMemory = 0;
};

// The record of `status`, in wire order, into bytes[0 .. statusRecordBytes).
inline void EncodeStatus(const Status& status, unsigned char* bytes)
{
  EncodeInt32(statusVersion, bytes);
  EncodeInt32(static_cast<int32_t>(status.outcome), bytes + 4);
  EncodeInt32(status.steps, bytes + 8);
  EncodeInt32(status.reason, bytes + 12);
  EncodeFloat64(status.residualNorm, bytes + 16);
  EncodeFloat64(status.rightHandSideNorm, bytes + 24);
  EncodeFloat64(status.backwardError, bytes + 32);
  EncodeFloat64(status.buildSeconds, bytes + 40);
  EncodeFloat64(status.solveSeconds, bytes + 48);
  uint64_t peak = status.peakMemory;
  for (int k = 0; k < 8; ++k, peak >>= 8)
    bytes[56 + k] = static_cast<unsigned char>(peak & 0xFF);
}

// The status in a record; false when its version is not one this code reads.
inline bool DecodeStatus(const unsigned char* bytes, Status& status)
{
  if (DecodeInt32(bytes) != statusVersion)
    return false;
  status.outcome = static_cast<Outcome>(DecodeInt32(bytes + 4));
  status.steps = DecodeInt32(bytes + 8);
  status.reason = DecodeInt32(bytes + 12);
  status.residualNorm = DecodeFloat64(bytes + 16);
  status.rightHandSideNorm = DecodeFloat64(bytes + 24);
  status.backwardError = DecodeFloat64(bytes + 32);
  status.buildSeconds = DecodeFloat64(bytes + 40);
  status.solveSeconds = DecodeFloat64(bytes + 48);
  uint64_t peak = 0;
  for (int k = 7; k >= 0; --k)
    peak = (peak << 8) | bytes[56 + k];
  status.peakMemory = peak;
  return true;
}
}
}
