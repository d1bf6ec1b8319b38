#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace kestrolin
{
// Carries the first exception raised inside an OpenMP region out to the calling thread, where
// Rethrow raises it again after the region has ended (an exception must not cross a region's end).
//
//   ParallelExceptionCarrier carrier;
//   #pragma omp parallel for
//   for (...) carrier.Run([&] { work(); });
//   carrier.Rethrow();
class ParallelExceptionCarrier
{
public:
  template <class Work>
  void Run(Work&& work)
  {
    try
    {
      work();
    }
    catch (...)
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!caught)
        caught = std::current_exception();
      failed.store(true, std::memory_order_release);
    }
  }

  // Safe inside the region: lets the other iterations stop early once one has failed.
  bool Failed() const { return failed.load(std::memory_order_acquire); }

  void Rethrow()
  {
    if (caught)
    {
      std::exception_ptr pending = caught;
      caught = nullptr;
      failed.store(false);
      std::rethrow_exception(pending);
    }
  }

private:
  std::mutex lock;
  std::exception_ptr caught;
  std::atomic<bool> failed{false};
};
}
