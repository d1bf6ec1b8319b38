#pragma once

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"

namespace kestrolin
{
// Node storage shared by Set and List: nodes come from chunks of Size nodes, each chunk linked to
// the one allocated before it; nodes are never freed one by one.
template <class Value, int Size>
class ChunkedNodes
{
public:
  struct Node
  {
    Node* previous;
    Node* next;
    Value value;
  };

  ChunkedNodes() : chunk(nullptr), used(Size - 1) {}
  ~ChunkedNodes()
  {
    while (chunk != nullptr)
    {
      Chunk* earlier = chunk->earlier;
      Memory::Free(chunk);
      chunk = earlier;
    }
  }
  ChunkedNodes(const ChunkedNodes&) = delete;
  ChunkedNodes& operator=(const ChunkedNodes&) = delete;

  // A fresh node; when the current chunk is used up a new one is requested, and on failure the
  // trace line is written with the caller's function text and Memory::Exception raised.
  Node* Take(const char* function)
  {
    if (used >= Size - 1)
    {
      Chunk* fresh = static_cast<Chunk*>(Memory::Allocate(sizeof(Chunk)));
      if (fresh == nullptr)
      {
        TRACE("Throw: Memory::exception", function);
        throw Memory::Exception();
      }
      fresh->earlier = chunk;
      chunk = fresh;
      used = 0;
    }
    else
      ++used;
    return &chunk->nodes[used];
  }

private:
  struct Chunk
  {
    Node nodes[Size];
    Chunk* earlier;
  };
  Chunk* chunk;
  int used;
};
}
