#include "Solver/SolverParameters.h"

#include <string.h>

#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "File/File.h"

namespace
{
const char* SolverName(int type)
{
  static const char* const names[] = {"(Undefined)",         "Conjugate gradient",
                                      "Cholesky decomposition", "Cholesky2 decomposition",
                                      "Biconjugate gradient",  "LU decomposition"};
  return (type >= 0 && type <= 5) ? names[type] : "(Unknown)";
}

const char* PreconditionerName(int type)
{
  static const char* const names[] = {"None",          "Jacobi",
                                      "Incomplete cholesky", "Incomplete cholesky2",
                                      "Incomplete lu", "Sparse approximate inverse"};
  return (type >= 0 && type <= 5) ? names[type] : "(Unknown)";
}

// Reads the next word of the file and compares it with the expected section header.
bool ReadHeader(File& file, const char* header)
{
  char word[256];
  file.SkipComments(';');
  file.Read(word, 255);
  return strcmp(word, header) == 0;
}

template <class Value>
void ReadItem(File& file, Value& value)
{
  file.SkipComments(';');
  file.Read(value);
}
}

template <class T>
SolverParameters<T>::SolverParameters(int type, int threads, T tolerance, int maxSteps,
                                      int preconditionerType, int level, T threshold)
  : type(type), threads(threads), tolerance(tolerance), maxSteps(maxSteps),
    preconditionerType(preconditionerType), level(level), threshold(threshold), reorder(false),
    substructuringInteger(0), substructuringReal(0), substructuringFlag(false),
    requestedThreads(threads)
{
  Derive();
}

template <class T>
SolverParameters<T>::SolverParameters(const char* path)
  : type(0), threads(0), tolerance(0), maxSteps(0), preconditionerType(0), level(0), threshold(0),
    reorder(false), substructuringInteger(0), substructuringReal(0), substructuringFlag(false),
    requestedThreads(0)
{
  File file;
  try
  {
    file.Open(path);
    if (!ReadHeader(file, "{Solver}"))
    {
      TRACE("Throw: File::exception_format", "SolverParameters<double>::SolverParameters");
      throw File::ExceptionFormat();
    }
    ReadItem(file, type);
    ReadItem(file, threads);
    ReadItem(file, tolerance);
    ReadItem(file, maxSteps);
    ReadItem(file, preconditionerType);
    ReadItem(file, level);
    ReadItem(file, threshold);
    requestedThreads = threads;
    Derive();
    if (!ReadHeader(file, "{Substructuring}"))
    {
      TRACE("Throw: File::exception_format", "SolverParameters<double>::SolverParameters");
      throw File::ExceptionFormat();
    }
    ReadItem(file, substructuringInteger);
    ReadItem(file, substructuringReal);
    int flag;
    ReadItem(file, flag);
    substructuringFlag = flag == 1;
    file.SkipComments(';');
    file.Close();
  }
  catch (Exception&)
  {
    file.Close();
    RETHROW("SolverParameters<double>::SolverParameters");
  }
}

// reorder is set exactly for the direct solvers; a thread count below 1 is used as 1.
template <class T>
void SolverParameters<T>::Derive()
{
  reorder = type == 2 || type == 3 || type == 5;
  if (threads < 1)
    threads = 1;
}

template <class T>
void SolverParameters<T>::Print() const
{
  Log(1, "Solver ---------------------------------------------------------------");
  Log(1, "-Type:              %s", SolverName(type));
  if (requestedThreads < 1)
    Log(1, "-Threads:           %i (%i requested; a count below 1 is used as 1)", threads,
        requestedThreads);
  else
    Log(1, "-Threads:           %i", threads);
  Log(1, "-Reorder equations: %s", reorder ? "yes" : "no");
  if (type != 1 && type != 4)
    return;
  Log(1, "-Tolerance:         %.5g", tolerance);
  Log(1, "-Maximum steps:     %i", maxSteps);
  Log(1, "-Preconditioner:    %s", PreconditionerName(preconditionerType));
  Log(1, "-Level:             %i", level);
  if (preconditionerType == 5)
    Log(1, "-Threshold:         %.5g", threshold);
}

template class SolverParameters<double>;
