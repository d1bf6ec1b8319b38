#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

namespace kestrolin
{
// Tracked heap: every block of the server comes from Allocate and goes back through Free, which
// keep the bytes currently held and the largest count reached. A block is counted by the usable
// size the heap reports for it, the same at allocation and release.
namespace Memory
{
extern std::atomic<uint64_t> allocated;
extern std::atomic<uint64_t> peak;

// A block of at least size bytes, or none when the heap has none. A request of 0 bytes returns a
// valid, distinct block. Raises nothing. A request it cannot grant is recorded (LastRefusal).
void* Allocate(size_t size);

// Releases a block from Allocate; none is accepted and does nothing.
void Free(void* block);

// The block from Allocate cut to its first `size` bytes (at least 1), the rest returned to the
// heap: the same block or a new one holding those bytes. Raises nothing and never fails (when the
// heap cannot cut it, the block stays as it is).
void* Shrink(void* block, size_t size);

// Allocation-failure injection for tests: after `successes` more successful allocations, every
// further Allocate returns none until FailNever is called.
void FailAfter(long successes);
void FailNever();

// Caps the bytes held: an allocation that would take Memory::allocated past `bytes` returns none
// (0 removes the cap). The server's operator sets it with KESTROLIN_MEMORY_LIMIT; the fuzzer and
// tests use it to reach the out-of-memory paths with large sizes.
void SetLimit(uint64_t bytes);
// The cap in force, 0 for none.
uint64_t Limit();

// The last request Allocate could not grant: its bytes and the bytes held when it came; bytes 0
// when none came since ForgetRefusal. Among threads that fail at once, one of them.
struct Refusal
{
  uint64_t bytes = 0;
  uint64_t held = 0;
};
Refusal LastRefusal();
void ForgetRefusal();
}
}
