/*
 * Chains nodes taken from a ChunkedNodes pool into a doubly linked list that grows at its tail
 * without being walked.
 */
#pragma once

#include "Container/ChunkedNodes.h"

namespace kestrolin
{
// Append-only list of values in insertion order; walk First()->next.
template <class Value, int Size>
class List
{
public:
  using Node = typename ChunkedNodes<Value, Size>::Node;

  void AppendLast(Value v)
  {
    Node* node = nodes.Take("List<int,8>::AppendLast");
    node->value = v;
    node->next = nullptr;
    node->previous = last;
    // Only an empty list has no last node: appending 5 and then 7 sets first once, to 5, and moves
    // last to 7.
    if (last != nullptr)
      last->next = node;
    else
      first = node;
    last = node;
    ++size;
  }

  Node* First() const { return first; }
  Node* Last() const { return last; }
  int Count() const { return size; }

private:
  Node* first = nullptr;
  Node* last = nullptr;
  int size = 0;
  ChunkedNodes<Value, Size> nodes;
};
}
