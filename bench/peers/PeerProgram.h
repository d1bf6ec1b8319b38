#pragma once

// The peer programs of the side-by-side tables run beside peer_bench as child processes, with
// the environment a user's program gets: this machine's OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE,
// which slow OpenBLAS, are removed, and OMP_NUM_THREADS and OPENBLAS_NUM_THREADS are the thread
// count. A peer prints one "result …" line (its figures) or one "failed <reason>" line.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// The program `name` in peer_bench's own folder, or "" when it is not there (not built).
std::string ProgramBeside(const char* name);

// What a peer program printed and how it ended.
struct PeerOutput
{
  enum State
  {
    Failed,   // it could not be started (why: `failure`)
    TimedOut, // killed at the time limit
    Ended
  } state = Failed;
  std::string text;    // its standard output
  std::string failure;
  int status = 0;      // waitpid's status, once Ended
};

// Runs arguments[0] (a path) with the arguments on `threads` threads for at most `timeout`
// seconds.
PeerOutput RunPeerProgram(const std::vector<std::string>& arguments, int threads, double timeout);

// True when a line of the output is one `parse` accepts; else false with the reason: the
// "failed" line's, or how the program ended without a result.
bool ReadResult(const PeerOutput& output, const std::function<bool(const std::string&)>& parse,
                std::string& reason);

// The median (the upper of the middle two for an even count).
double Median(std::vector<double> values);

// How one side of a table's row ended; `detail` says why it did not end as Done (and, where a
// table says so, what else it learnt of the run).
struct TableRun
{
  enum State
  {
    Absent, // that side has no such solver, or its program was not built
    Failed,
    TimedOut,
    Done
  } state = Absent;
  std::string detail;
};

// The figures column of a run that did not end as Done, padded to `width` characters: `absent`,
// "timed out" or "failed: <detail>".
std::string UnfinishedFigures(const TableRun& run, int width, const char* absent);

// Medians of the listed phases over `repeats` runs of `once`, the rest as the last run left it;
// a run that did not end as Done ends the series and is the result.
template <class Run>
Run MedianRun(const std::function<Run()>& once, int repeats,
              std::initializer_list<double Run::*> phases)
{
  std::vector<Run> runs;
  for (int r = 0; r < repeats; ++r)
  {
    runs.push_back(once());
    if (runs.back().state != TableRun::Done)
      return runs.back();
  }
  Run result = runs.back();
  for (double Run::*phase : phases)
  {
    std::vector<double> values;
    for (const Run& run : runs)
      values.push_back(run.*phase);
    result.*phase = Median(values);
  }
  return result;
}

// The options every side-by-side table takes: [--quick] [--repeats N] [--timeout SECONDS], and,
// where a table reads matrix files, the directories to read.
struct TableOptions
{
  bool quick = false;
  int repeats = 1;
  double timeout = 900;                 // seconds one peer run may take (a quick run: 120 at most)
  std::vector<std::string> directories; // only where `directoriesAllowed`
  std::string scratch;                  // the private directory of the system files
};

// Reads the options; false on anything else. With --quick the timeout is at most 120 s.
bool ParseTableOptions(int argc, char** argv, bool directoriesAllowed, TableOptions& options);

// Makes the private scratch directory into options.scratch; false (with a message) when it
// cannot be made.
bool MakeScratchDirectory(TableOptions& options);

// The first three figures of /proc/loadavg: a table measured on a busy machine says so.
std::string LoadAverage();
