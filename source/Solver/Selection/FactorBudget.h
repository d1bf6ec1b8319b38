#pragma once

#include <string>

#include "Solver/Multifrontal/MultifrontalFactorization.h"

namespace kestrolin
{
// What a direct candidate's factorization may take: the memory left for its factors and the most
// flops it may cost. A candidate whose analysis predicts more is left before it factorizes, so
// that the session neither runs out of memory nor waits for hours.
struct FactorBudget
{
  double bytes = 0.0;
  double flops = 0.0;
};

// Bytes the factorization holds per factor entry, its work space included (about 14 for the
// multifrontal factors by supernodes; a margin above).
constexpr double kFactorBytesPerEntry = 16.0;

// The most flops a factorization may cost (many minutes of a few cores).
constexpr double kMostFactorFlops = 1e13;

// The budget now: the memory limit (KESTROLIN_MEMORY_LIMIT), or else the memory the machine has
// available, less what the server holds; kMostFactorFlops.
FactorBudget AvailableFactorBudget();

// Why the factorization that the analysis's figures describe passes the budget ("its factors
// would take … bytes, more than the … available"); empty when it fits.
std::string FactorOverBudget(const FrontalStatistics& figures, const FactorBudget& budget);
}
