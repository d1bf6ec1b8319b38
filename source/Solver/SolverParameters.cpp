/*
 * Builds the solver settings, either from given values or from a text file, corrects what can be
 * corrected and lists the result in the log. Both constructors store the raw numbers in the
 * requested fields first and then call Derive, so the effective and the configured values stay
 * side by side. Print and Check read both sets: the listing shows a corrected thread count,
 * tolerance or level next to its request. Check is a separate step that neither constructor calls.
 * The small helpers at the top read one item at a time and record its name, which is how a failed
 * read ends in a log line naming the item.
 */
#include "Solver/SolverParameters.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "File/File.h"

namespace kestrolin
{
namespace
{
// The PETSc solver's type code; in a build without PETSc no type has it.
#ifdef KESTROLIN_WITH_PETSC
const int petscType = 9;
#else
const int petscType = -1;
#endif

// The table is indexed by the type code, so its order and the bound 8 must change together: type 5
// gives "LU decomposition", type 12 gives "(Unknown)".
const char* SolverName(int type)
{
  static const char* const names[] = {"(Undefined)",
                                      "Conjugate gradient",
                                      "Cholesky decomposition",
                                      "Cholesky2 decomposition",
                                      "Biconjugate gradient",
                                      "LU decomposition",
                                      "Pivoting LU decomposition",
                                      "Pivoting LDLT decomposition",
                                      "GMRES"};
  if (type == petscType)
    return "PETSc";
  return (type >= 0 && type <= 8) ? names[type] : "(Unknown)";
}

const char* PreconditionerName(int type)
{
  static const char* const names[] = {"None",          "Jacobi",
                                      "Incomplete cholesky", "Incomplete cholesky2",
                                      "Incomplete lu", "Sparse approximate inverse",
                                      "Algebraic multigrid"};
  return (type >= 0 && type <= 6) ? names[type] : "(Unknown)";
}

// Reads the next word of the file and compares it with the expected section header.
bool ReadHeader(File& file, const char* header)
{
  char word[256];
  file.SkipComments(';');
  file.Read(word, 255);
  return strcmp(word, header) == 0;
}

// Names the item being read, so that a failure can say which one it was.
struct Reading
{
  const char* path;
  const char* item;
};

// The name is stored before anything is read, because both the skipping and the reading may throw
// and the log line then takes the name from here.
template <class Value>
void ReadItem(File& file, Value& value, Reading& reading, const char* item)
{
  reading.item = item;
  file.SkipComments(';');
  file.Read(value);
}

// Decides which checks and listing lines apply. An iterative type left out here would have its
// tolerance and step limit unchecked, and its listing would end after the reorder line.
bool Iterative(int type)
{
  return type == 1 || type == 4 || type == 8 || type == petscType;
}

bool Restarted(int type)
{
  return type == 8;
}

// The next character past blank space and comments, left unread; EOF at the end.
int NextCharacter(File& file)
{
  file.SkipComments(';');
  FILE* stream = file.Stream();
  // Kept as an int, since a char could not tell EOF from a valid byte.
  const int c = getc(stream);
  // Puts the character back so that the read that follows sees the whole item; one character of
  // pushback is what the C library guarantees.
  if (c != EOF)
    ungetc(c, stream);
  return c;
}

// Whether a number follows, past blank space and comments: the optional trailing item. Other
// trailing text is ignored, as it always was.
bool NumberFollows(File& file)
{
  const int c = NextCharacter(file);
  // EOF is tested first, so the character test only sees byte values. "50", "-1" and ".5" count as
  // numbers, while "abc" does not and leaves the defaults standing.
  return c != EOF && (isdigit(c) || c == '+' || c == '-' || c == '.');
}

// Whether a word follows, past blank space and comments.
bool WordFollows(File& file)
{
  return NextCharacter(file) != EOF;
}

// Chosen over the template for a path buffer. Taking the array by reference fixes its size at
// compile time, and the limit passed on is one below it, leaving room for the terminating null.
void ReadItem(File& file, char (&path)[PATH_MAX], Reading& reading, const char* item)
{
  reading.item = item;
  file.SkipComments(';');
  file.Read(path, PATH_MAX - 1);
}

// The log line naming why the parameters file was not taken; the exception is the one in flight.
void LogFileFailure(const Reading& reading, int openError)
{
  try
  {
    // Rethrows the current exception just to sort it by type, so this function must be called from
    // inside a handler; with no exception in flight the program would terminate. Handlers are
    // tried in order, which is why the general one stands last.
    throw;
  }
  catch (File::ExceptionOpen&)
  {
    Log(1, "[Error] Parameters file %s cannot be opened: %s", reading.path, strerror(openError));
  }
  catch (File::ExceptionEOF&)
  {
    Log(1, "[Error] Parameters file %s ends before the %s", reading.path, reading.item);
  }
  catch (File::ExceptionRead&)
  {
    Log(1, "[Error] Parameters file %s: the %s cannot be read", reading.path, reading.item);
  }
  catch (File::ExceptionFormat&)
  {
    Log(1, "[Error] Parameters file %s: the %s is missing", reading.path, reading.item);
  }
  catch (Memory::Exception&)
  {
    Log(1, "[Error] Parameters file %s: out of memory", reading.path);
  }
  catch (Exception&)
  {
    Log(1, "[Error] Parameters file %s cannot be read", reading.path);
  }
}
}

template <class T>
SolverParameters<T>::SolverParameters(int type, int threads, T tolerance, int maxSteps,
                                      int preconditionerType, int level, T threshold,
                                      int restart, int blockSize)
  : type(type), threads(threads), tolerance(tolerance), maxSteps(maxSteps),
    preconditionerType(preconditionerType), level(level), threshold(threshold), reorder(false),
    restart(restart), blockSize(blockSize), substructuringInteger(0), substructuringReal(0), substructuringFlag(false),
    requestedThreads(threads), requestedTolerance(tolerance), requestedLevel(level)
{
  // Print looks at the first character to decide whether there is an options file, so the array
  // must hold an empty string from the start.
  optionsFile[0] = '\0';
  Derive();
}

template <class T>
SolverParameters<T>::SolverParameters(const char* path)
  : type(0), threads(0), tolerance(0), maxSteps(0), preconditionerType(0), level(0), threshold(0),
    reorder(false), restart(defaultRestart), blockSize(1), substructuringInteger(0), substructuringReal(0), substructuringFlag(false),
    requestedThreads(0), requestedTolerance(0), requestedLevel(0)
{
  optionsFile[0] = '\0';
  File file;
  // Starts with the first header because ReadHeader does not set the item itself; the same is done
  // by hand before the second header.
  Reading reading = {path, "{Solver} header"};
  int openError = 0;
  try
  {
    // Cleared so that an error left by an earlier call is not reported as the reason for a failed
    // open.
    errno = 0;
    try
    {
      file.Open(path);
    }
    catch (File::ExceptionOpen&)
    {
      // Saved at once, since closing the file and logging may change errno before the message is
      // written.
      openError = errno;
      throw;
    }
    if (!ReadHeader(file, "{Solver}"))
    {
      TRACE("Throw: File::exception_format", "SolverParameters<double>::SolverParameters");
      throw File::ExceptionFormat();
    }
    ReadItem(file, type, reading, "solver type");
    ReadItem(file, threads, reading, "thread count");
    ReadItem(file, tolerance, reading, "tolerance");
    ReadItem(file, maxSteps, reading, "maximum steps");
    ReadItem(file, preconditionerType, reading, "preconditioner type");
    ReadItem(file, level, reading, "level");
    ReadItem(file, threshold, reading, "threshold");
    // Must come before Derive, which overwrites the three values in place.
    requestedThreads = threads;
    requestedTolerance = tolerance;
    requestedLevel = level;
    Derive();
    reading.item = "{Substructuring} header";
    if (!ReadHeader(file, "{Substructuring}"))
    {
      TRACE("Throw: File::exception_format", "SolverParameters<double>::SolverParameters");
      throw File::ExceptionFormat();
    }
    ReadItem(file, substructuringInteger, reading, "substructuring integer");
    ReadItem(file, substructuringReal, reading, "substructuring real");
    int flag;
    ReadItem(file, flag, reading, "substructuring flag");
    // Only 1 means true; 0, 2 and -1 all give false.
    substructuringFlag = flag == 1;
    // The optional items are positional: a block size can only follow a restart length. Ending
    // with "50 3" gives restart 50 and block size 3, "50" alone keeps block size 1, and nothing
    // keeps 30 and 1.
    if (NumberFollows(file))
    {
      ReadItem(file, restart, reading, "restart length");
      if (NumberFollows(file))
      {
        ReadItem(file, blockSize, reading, "block size");
        if (type == petscType && WordFollows(file))
          ReadItem(file, optionsFile, reading, "options file");
      }
    }
    file.SkipComments(';');
    file.Close();
  }
  catch (Exception&)
  {
    file.Close();
    // Has to run within this handler, as it rethrows the exception being handled.
    LogFileFailure(reading, openError);
    RETHROW();
  }
}

// reorder is set exactly for the direct solvers; the thread count, a negative tolerance and a
// level below -1 are corrected (see the header).
template <class T>
void SolverParameters<T>::Derive()
{
  // The pivoting decompositions, types 6 and 7, leave this false.
  reorder = type == 2 || type == 3 || type == 5;
  // A request of 0 becomes 1 and one of 5000 becomes 1024.
  if (threads < 1)
    threads = 1;
  if (threads > maximumThreads)
    threads = maximumThreads;
  // A NaN compares false and passes unchanged, and minus infinity becomes plus infinity; Check
  // refuses both for the iterative solvers.
  if (tolerance < 0)
    tolerance = -tolerance;
  // -1 is kept as a meaningful value, while -5 becomes 0.
  if (level < -1)
    level = 0;
}

// The tests form one chain, so only the first refused value is logged even when several are bad.
// Each test first asks whether the configured solver uses the value.
template <class T>
void SolverParameters<T>::Check() const
{
  const char* refusal = nullptr;
  if (Iterative(type) && !isfinite(tolerance))
  {
    // Logs the value as configured, not the one whose sign Derive may have changed.
    Log(1, "[Error] Parameters: the tolerance %g is refused; it must be a finite number",
        static_cast<double>(requestedTolerance));
    refusal = "tolerance";
  }
  else if (Iterative(type) && maxSteps < 1)
  {
    Log(1, "[Error] Parameters: the maximum steps %i is refused; it must be at least 1",
        maxSteps);
    refusal = "maximum steps";
  }
  else if (Restarted(type) && restart < 1)
  {
    Log(1, "[Error] Parameters: the restart length %i is refused; it must be at least 1",
        restart);
    refusal = "restart length";
  }
  else if (Iterative(type) && type != petscType && preconditionerType == 6 && blockSize < 1)
  {
    Log(1, "[Error] Parameters: the block size %i is refused; it must be at least 1", blockSize);
    refusal = "block size";
  }
  else if (Iterative(type) && type != petscType &&
           (preconditionerType == 5 || preconditionerType == 6) &&
           isnan(threshold))
  {
    // Only NaN is refused here; an infinite threshold passes.
    Log(1, "[Error] Parameters: the threshold %g is refused; it must be a number",
        static_cast<double>(threshold));
    refusal = "threshold";
  }
  if (refusal == nullptr)
    return;
  TRACE("Throw: File::exception_format", "SolverParameters<double>::Check");
  throw File::ExceptionFormat();
}

template <class T>
void SolverParameters<T>::SetOptionsFile(const char* path)
{
  // Cuts a long path to PATH_MAX - 1 characters and always terminates it; null is stored as an
  // empty string.
  snprintf(optionsFile, sizeof optionsFile, "%s", path != nullptr ? path : "");
}

template <class T>
void SolverParameters<T>::Print() const
{
  Log(1, "Solver ---------------------------------------------------------------");
  Log(1, "-Type:              %s", SolverName(type));
  if (requestedThreads < 1)
    Log(1, "-Threads:           %i (%i requested; a count below 1 is used as 1)", threads,
        requestedThreads);
  else if (requestedThreads > maximumThreads)
    Log(1, "-Threads:           %i (%i requested; a count above %i is used as %i)", threads,
        requestedThreads, maximumThreads, maximumThreads);
  else
    Log(1, "-Threads:           %i", threads);
  Log(1, "-Reorder equations: %s", reorder ? "yes" : "no");
  // The remaining lines concern iteration only, so the listing of a direct solver ends here.
  if (!Iterative(type))
    return;
  if (requestedTolerance < 0)
    Log(1, "-Tolerance:         %.5g (%.5g requested; a negative tolerance is used as its size)",
        tolerance, requestedTolerance);
  else
    Log(1, "-Tolerance:         %.5g", tolerance);
  Log(1, "-Maximum steps:     %i", maxSteps);
  // For PETSc the listing ends with the options file; restart, preconditioner and the values after
  // it are not shown.
  if (type == petscType)
  {
    Log(1, "-Options file:      %s", optionsFile[0] != '\0' ? optionsFile : "(none)");
    return;
  }
  if (Restarted(type))
    Log(1, "-Restart:           %i", restart);
  Log(1, "-Preconditioner:    %s", PreconditionerName(preconditionerType));
  if (requestedLevel < -1)
    Log(1, "-Level:             %i (%i requested; a level below -1 is used as 0)", level,
        requestedLevel);
  else
    Log(1, "-Level:             %i", level);
  if (preconditionerType == 5 || preconditionerType == 6)
    Log(1, "-Threshold:         %.5g", threshold);
  if (preconditionerType == 6)
    Log(1, "-Block size:        %i", blockSize);
}

// The member functions are defined in this source file, so other files can link only against the
// instantiation made here; another value type needs its own line.
template class SolverParameters<double>;
}
