#pragma once

namespace kestrolin
{
// Row operations shared by the row- and column-compressed matrices. Both arrays are 1-based.

// Lower-bound binary search: position of j among the ascending indices[1..length], or 0.
inline int FindInSortedRow(const int* indices, int length, int j)
{
  int lo = 1, hi = length + 1;
  while (lo < hi)
  {
    int mid = lo + (hi - lo) / 2;
    if (indices[mid] < j)
      lo = mid + 1;
    else
      hi = mid;
  }
  return (lo <= length && indices[lo] == j) ? lo : 0;
}

// Comb sort by ascending index, shrink factor 13/10, gaps 9 and 10 raised to 11. Values move with
// their indices unless values is null. Equal indices are never exchanged.
template <class T>
void CombSort(int* indices, T* values, int length)
{
  int gap = length;
  bool swapped;
  do
  {
    gap = (gap * 10) / 13;
    if (gap == 0)
      gap = 1;
    else if (gap == 9 || gap == 10)
      gap = 11;
    swapped = false;
    for (int p = gap + 1; p <= length; ++p)
    {
      if (indices[p] < indices[p - gap])
      {
        int index = indices[p];
        indices[p] = indices[p - gap];
        indices[p - gap] = index;
        if (values != nullptr)
        {
          T value = values[p];
          values[p] = values[p - gap];
          values[p - gap] = value;
        }
        swapped = true;
      }
    }
  } while (swapped || gap > 1);
}
}
