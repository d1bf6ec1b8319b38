#pragma once

#include <exception>
#include <mutex>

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
    }
  }

  bool Failed() const { return static_cast<bool>(caught); }

  void Rethrow()
  {
    if (caught)
    {
      std::exception_ptr pending = caught;
      caught = nullptr;
      std::rethrow_exception(pending);
    }
  }

private:
  std::mutex lock;
  std::exception_ptr caught;
};
