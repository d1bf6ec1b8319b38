#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
namespace supernodal
{
// Runs of consecutive columns j0 .. j1 in which column c + 1 has the pattern of column c without
// c itself, so that they form a dense lower trapezoid over the rows of column j0. A supernode's
// parent holds the first row below its trapezoid's top block; it is finished after all its
// children.
struct Supernodes
{
  int count = 0;
  Vector<int> first;  // first column of each supernode; first[count + 1] = n + 1
  Vector<int> of;     // supernode of each column
  Vector<int> parent; // 0 for a root

  // Finds the supernodes of the factor pattern Lt (column j of L as row j, diagonal first).
  explicit Supernodes(const CSRMatrix<double>& Lt);

  // Whether column c + 1 continues the supernode of column c.
  static bool Continues(const CSRMatrix<double>& Lt, int c);
};
}
}
