#pragma once

// What the pivoting and multigrid benches and their peer programs share: a system A·x = b in
// 0-based row-compressed form with its file format, the backward error and relative residual both
// sides are judged by, the clock, the BLAS a process has loaded, and the one result line a peer
// program prints. Header-only and free of Kestrolin code, so every peer program is a small
// independent process.

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace peers
{
inline double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// A square system: row i holds columns[rowStart[i] .. rowStart[i+1]), ascending, 0-based; both
// triangles are stored also when the matrix is symmetric.
struct CsrSystem
{
  int64_t n = 0;
  bool symmetric = false;
  std::vector<int64_t> rowStart;
  std::vector<int32_t> columns;
  std::vector<double> values;
  std::vector<double> b;

  int64_t Entries() const { return rowStart.empty() ? 0 : rowStart.back(); }

  // ‖b − A·x‖∞ / (‖A‖∞·‖x‖∞ + ‖b‖∞); NaN when x has a NaN or an infinity, or is short.
  double BackwardError(const std::vector<double>& x) const
  {
    if (static_cast<int64_t>(x.size()) != n)
      return NAN;
    double residual = 0, matrixNorm = 0, xNorm = 0, bNorm = 0;
    for (int64_t i = 0; i < n; ++i)
    {
      if (!std::isfinite(x[i]))
        return NAN;
      double r = b[i], rowSum = 0;
      for (int64_t k = rowStart[i]; k < rowStart[i + 1]; ++k)
      {
        r -= values[k] * x[columns[k]];
        rowSum += std::fabs(values[k]);
      }
      residual = std::max(residual, std::fabs(r));
      matrixNorm = std::max(matrixNorm, rowSum);
      xNorm = std::max(xNorm, std::fabs(x[i]));
      bNorm = std::max(bNorm, std::fabs(b[i]));
    }
    double scale = matrixNorm * xNorm + bNorm;
    return scale > 0 ? residual / scale : residual;
  }

  // ‖b − A·x‖₂ / ‖b‖₂ (‖b − A·x‖₂ when b = 0); NaN when x has a NaN or an infinity, or is short.
  double RelativeResidual(const std::vector<double>& x) const
  {
    if (static_cast<int64_t>(x.size()) != n)
      return NAN;
    double residual = 0, bNorm = 0;
    for (int64_t i = 0; i < n; ++i)
    {
      if (!std::isfinite(x[i]))
        return NAN;
      double r = b[i];
      for (int64_t k = rowStart[i]; k < rowStart[i + 1]; ++k)
        r -= values[k] * x[columns[k]];
      residual += r * r;
      bNorm += b[i] * b[i];
    }
    return bNorm > 0 ? std::sqrt(residual / bNorm) : std::sqrt(residual);
  }

  // The column-compressed form (column starts, row indices, values) of A, or of its lower
  // triangle only.
  void ToColumns(std::vector<int32_t>& start, std::vector<int32_t>& rows,
                 std::vector<double>& columnValues, bool lowerOnly = false) const
  {
    start.assign(n + 1, 0);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t k = rowStart[i]; k < rowStart[i + 1]; ++k)
        if (!lowerOnly || columns[k] <= i)
          ++start[columns[k] + 1];
    for (int64_t j = 0; j < n; ++j)
      start[j + 1] += start[j];
    rows.resize(start[n]);
    columnValues.resize(start[n]);
    std::vector<int32_t> next(start.begin(), start.end() - 1);
    for (int64_t i = 0; i < n; ++i) // rows ascend, so every column comes out sorted
      for (int64_t k = rowStart[i]; k < rowStart[i + 1]; ++k)
        if (!lowerOnly || columns[k] <= i)
        {
          int32_t at = next[columns[k]]++;
          rows[at] = static_cast<int32_t>(i);
          columnValues[at] = values[k];
        }
  }
};

// The file: "KPSYS1\n", n, entries, symmetric flag (int64 each), then rowStart, columns, values
// and b as raw arrays.
inline void WriteSystem(const std::string& path, const CsrSystem& system)
{
  std::ofstream out(path, std::ios::binary);
  int64_t header[3] = {system.n, system.Entries(), system.symmetric ? 1 : 0};
  out.write("KPSYS1\n", 7);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  out.write(reinterpret_cast<const char*>(system.rowStart.data()),
            static_cast<std::streamsize>(system.rowStart.size() * sizeof(int64_t)));
  out.write(reinterpret_cast<const char*>(system.columns.data()),
            static_cast<std::streamsize>(system.columns.size() * sizeof(int32_t)));
  out.write(reinterpret_cast<const char*>(system.values.data()),
            static_cast<std::streamsize>(system.values.size() * sizeof(double)));
  out.write(reinterpret_cast<const char*>(system.b.data()),
            static_cast<std::streamsize>(system.b.size() * sizeof(double)));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

inline CsrSystem ReadSystem(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  char magic[7];
  int64_t header[3];
  in.read(magic, 7);
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (!in || memcmp(magic, "KPSYS1\n", 7) != 0 || header[0] < 0 || header[1] < 0)
    throw std::runtime_error("not a system file: " + path);
  CsrSystem system;
  system.n = header[0];
  system.symmetric = header[2] != 0;
  system.rowStart.resize(system.n + 1);
  system.columns.resize(header[1]);
  system.values.resize(header[1]);
  system.b.resize(system.n);
  in.read(reinterpret_cast<char*>(system.rowStart.data()),
          static_cast<std::streamsize>(system.rowStart.size() * sizeof(int64_t)));
  in.read(reinterpret_cast<char*>(system.columns.data()),
          static_cast<std::streamsize>(system.columns.size() * sizeof(int32_t)));
  in.read(reinterpret_cast<char*>(system.values.data()),
          static_cast<std::streamsize>(system.values.size() * sizeof(double)));
  in.read(reinterpret_cast<char*>(system.b.data()),
          static_cast<std::streamsize>(system.b.size() * sizeof(double)));
  if (!in || system.rowStart[0] != 0 || system.rowStart[system.n] != header[1])
    throw std::runtime_error("truncated system file: " + path);
  return system;
}

// The BLAS and LAPACK libraries mapped into this process (their resolved paths), or "none".
inline std::string LoadedBlas()
{
  std::set<std::string> paths;
  if (FILE* maps = fopen("/proc/self/maps", "r"))
  {
    char line[4096];
    while (fgets(line, sizeof line, maps))
    {
      const char* path = strchr(line, '/');
      if (path == nullptr)
        continue;
      std::string name(path, strcspn(path, "\n"));
      std::string base = name.substr(name.find_last_of('/') + 1);
      if (base.find("blas") != std::string::npos || base.find("lapack") != std::string::npos ||
          base.find("mkl") != std::string::npos)
        paths.insert(name);
    }
    fclose(maps);
  }
  std::string list;
  for (const std::string& path : paths)
    list += (list.empty() ? "" : ",") + path;
  return list.empty() ? "none" : list;
}

// A peer program's answer, one line on standard output:
//   "result <analysis s> <factorization s> <solve s> <backward error> <BLAS list>"
// or "failed <reason>" (exit status 1).
inline void PrintResult(double analysis, double factorization, double solve, double backwardError)
{
  printf("result %.6f %.6f %.6f %.3e %s\n", analysis, factorization, solve, backwardError,
         LoadedBlas().c_str());
  fflush(stdout);
}

// An iterative peer's answer, one line on standard output:
//   "iterative <set-up s> <solve s> <steps> <operator complexity, 0: unknown> <relative residual>
//    <threads it can use>"
inline void PrintIterativeResult(double setup, double solve, int steps, double complexity,
                                 double relativeResidual, int threads)
{
  printf("iterative %.6f %.6f %d %.4f %.3e %d\n", setup, solve, steps, complexity,
         relativeResidual, threads);
  fflush(stdout);
}

inline int PrintFailure(const std::string& reason)
{
  printf("failed %s\n", reason.c_str());
  fflush(stdout);
  return 1;
}
}
