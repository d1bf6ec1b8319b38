#pragma once

#include <vector>

#include "FemModel.h"

// The global matrix in row form: per row the columns (1-based, ascending, each once) and values.
struct AssembledMatrix
{
  std::vector<std::vector<int>> columns;
  std::vector<std::vector<double>> values;
};

// A = sum over elements e of P_e' * A_e * P_e: entry (a, b) of element e's matrix is added to
// row node(e, a), column node(e, b). Contributions to one entry are summed in element order.
// A node in no element gets the identity row when fixed and is refused (kestrolin::Wire::ToolError) when free,
// since its equation would be empty. Needs every element matrix and the fixed flags.
AssembledMatrix Assemble(const FemModel& model);
