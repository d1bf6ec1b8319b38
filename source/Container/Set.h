#pragma once

#include "Container/ChunkedNodes.h"
#include "Container/ElementName.h"

namespace kestrolin
{
// Ordered set of distinct values as a doubly linked list; walk First()->next for ascending order,
// Last()->previous for descending. Insertion is linear in the size.
template <class Value, int Size>
class Set
{
public:
  using Node = typename ChunkedNodes<Value, Size>::Node;

  // Inserts v at its place; nothing happens when v is already present.
  void Append(Value v)
  {
    Node* at = first;
    while (at != nullptr && at->value < v)
      at = at->next;
    if (at != nullptr && at->value == v)
      return;
    Node* node = nodes.Take("Set<int,16>::Append");
    node->value = v;
    node->next = at;
    node->previous = at != nullptr ? at->previous : last;
    if (node->previous != nullptr)
      node->previous->next = node;
    else
      first = node;
    if (at != nullptr)
      at->previous = node;
    else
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

template <>
struct ElementName<Set<int, 16>>
{
  static constexpr const char* text = "class Set<int,16>";
};
}
