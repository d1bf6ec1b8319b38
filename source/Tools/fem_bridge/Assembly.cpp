/*
 * Sums element matrices into one sparse matrix: contributions are gathered per node, then each row
 * is sorted and its duplicate columns merged. Node numbers and stored columns count from 1, row
 * vectors from 0.
 */
#include "Assembly.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Wire/ToolError.h"

using namespace kestrolin;

namespace
{
// Sorts one row's (column, value) contributions by column and sums those of equal columns.
void CompressRow(std::vector<std::pair<int, double>>& entries, std::vector<int>& columns,
                 std::vector<double>& values)
{
  // The merge compares only with the last column, so equal columns must be adjacent: (3, 1.0), (5,
  // 2.0), (3, 0.5) becomes 3: 1.5, 5: 2.0.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [column, value] : entries)
  {
    if (!columns.empty() && columns.back() == column)
      values.back() += value;
    else
    {
      columns.push_back(column);
      values.push_back(value);
    }
  }
}
}

AssembledMatrix Assemble(const FemModel& model)
{
  const int n = model.nodeCount;
  const int k = model.nodesPerElement;
  std::vector<std::vector<std::pair<int, double>>> contributions(n);
  for (int e = 0; e < model.elementCount; ++e)
  {
    const int* nodes = &model.connectivity[static_cast<size_t>(e) * k];
    const std::vector<double>& matrix = model.elementMatrices[e];
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b)
        contributions[nodes[a] - 1].push_back({nodes[b], matrix[static_cast<size_t>(a) * k + b]});
  }
  AssembledMatrix assembled;
  assembled.columns.resize(n);
  assembled.values.resize(n);
  for (int i = 0; i < n; ++i)
  {
    if (contributions[i].empty())
    {
      if (!model.fixed[i])
        throw Wire::ToolError("node " + std::to_string(i + 1) +
                          " belongs to no element and is not fixed: its equation is empty");
      // A fixed node outside every element gets a unit diagonal, so no row is left empty.
      contributions[i].push_back({i + 1, 1.0});
    }
    CompressRow(contributions[i], assembled.columns[i], assembled.values[i]);
    // Swapping with an empty temporary releases the row's memory now; clear() would keep its
    // capacity.
    std::vector<std::pair<int, double>>().swap(contributions[i]);
  }
  return assembled;
}
