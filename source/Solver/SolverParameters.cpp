#include "Solver/SolverParameters.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "Basic/AffinityCpus.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "File/File.h"
#include "Solver/MethodNames.h"
#include "Solver/SettingText.h"
#include "Solver/SolverCatalogue.h"

namespace kestrolin
{
namespace
{
// The PETSc solver's type code; in a build without PETSc no type has it.
#ifdef KESTROLIN_WITH_PETSC
const int petscType = kPetscSolverType;
#else
const int petscType = -1;
#endif

bool IsPetsc(int type)
{
  return petscType > 0 && type == petscType;
}

bool Iterative(int type)
{
  return type == 1 || type == 4 || type == 8 || IsPetsc(type);
}

// The automatic method: it may run any method of the catalogue, so the settings of all of them
// apply.
bool Automatic(int type)
{
  return type == kAutomaticSolverType;
}

bool Restarted(int type)
{
  return type == 8;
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
  char subject[PATH_MAX + 64]; // "the <item> in <path>", for a refusal
};

// The next item's text, past blank space and comments: the characters up to blank space, a ';'
// after the first (a comment) or the end of the file, at most PATH_MAX - 1 of them kept. False at
// the end of the file.
bool NextToken(File& file, char (&token)[PATH_MAX])
{
  file.SkipComments(';');
  FILE* stream = file.Stream();
  size_t length = 0;
  int c;
  // Blank space SkipComments left before a comment line it may not skip: that line is the item.
  while ((c = getc(stream)) != EOF && isspace(c))
    continue;
  for (; c != EOF && !isspace(c) && !(c == ';' && length > 0); c = getc(stream))
    if (length + 1 < sizeof token)
      token[length++] = static_cast<char>(c);
  if (c == ';')
    ungetc(c, stream);
  token[length] = '\0';
  if (ferror(stream))
  {
    TRACE("Throw: File::exception_read", "SolverParameters<double>::SolverParameters");
    throw File::ExceptionRead();
  }
  return length > 0;
}

// The item about to be read, for the messages of a failure.
void Name(Reading& reading, const char* item)
{
  reading.item = item;
  snprintf(reading.subject, sizeof reading.subject, "the %s in %s", item, reading.path);
}

// The text of a required item: ExceptionEOF when the file ends before it.
const char* RequiredToken(File& file, char (&token)[PATH_MAX], Reading& reading, const char* item)
{
  Name(reading, item);
  if (!NextToken(file, token))
  {
    TRACE("Throw: File::exception_eof", "SolverParameters<double>::SolverParameters");
    throw File::ExceptionEOF();
  }
  return token;
}

// Whether the text starts as a number does: a digit, or a sign or '.' before one.
bool StartsLikeANumber(const char* text)
{
  if (*text == '+' || *text == '-')
    ++text;
  if (*text == '.')
    ++text;
  return isdigit(static_cast<unsigned char>(*text));
}

// The items of the {Solver} section, each read strictly; `automatic` tells a thread count "auto".
template <class T>
void ReadSolverItems(File& file, Reading& reading, SolverParameters<T>& p, bool& automatic)
{
  char token[PATH_MAX];
  const char* const subject = reading.subject;
  p.type = SolverTypeSetting(subject, RequiredToken(file, token, reading, "solver type"), 0);
  p.threads = ThreadsSetting(subject, RequiredToken(file, token, reading, "thread count"), 0,
                             automatic);
  p.tolerance = RealSetting(subject, RequiredToken(file, token, reading, "tolerance"), "1e-8");
  p.maxSteps =
    IntegerSetting(subject, RequiredToken(file, token, reading, "maximum steps"), 0, "10000");
  p.preconditionerType =
    PreconditionerSetting(subject, RequiredToken(file, token, reading, "preconditioner type"), 0);
  p.level = IntegerSetting(subject, RequiredToken(file, token, reading, "level"), 0, "1");
  p.threshold = RealSetting(subject, RequiredToken(file, token, reading, "threshold"), "0.0");
}

// The items after the {Substructuring} header: its three, then the optional numbers, each read
// when the next item is a number, whole; the PETSc options file may stand in the place of any of
// them after the block size. Other text ends the items and is ignored, as it always was, unless
// it starts as a number does: a number followed by text ("30x") is refused.
template <class T>
void ReadSubstructuringAndOptionalItems(File& file, Reading& reading, SolverParameters<T>& p)
{
  char token[PATH_MAX];
  const char* const subject = reading.subject;
  p.substructuringInteger = IntegerSetting(
    subject, RequiredToken(file, token, reading, "substructuring integer"), 0, "0");
  p.substructuringReal =
    RealSetting(subject, RequiredToken(file, token, reading, "substructuring real"), "0.0");
  p.substructuringFlag =
    IntegerSetting(subject, RequiredToken(file, token, reading, "substructuring flag"), 0,
                   "0 or 1") == 1;
  enum Slot
  {
    Restart,
    BlockSize,
    RelativeTolerance,
    StagnationSteps,
    DivergenceFactor,
    Slots
  };
  const char* const items[Slots] = {"restart length", "block size", "relative tolerance",
                                    "stagnation steps", "divergence factor"};
  for (int slot = Restart; slot <= Slots; ++slot)
  {
    Name(reading, slot < Slots ? items[slot] : "options file");
    if (!NextToken(file, token))
      return;
    if (slot == Slots || !IsNumber(token))
    {
      // Type 9 reads alike in every build; one without PETSc ignores the path (and Check refuses
      // the type).
      if (p.type == kPetscSolverType && slot > BlockSize)
      {
        if (IsPetsc(p.type))
          p.SetOptionsFile(token);
        return;
      }
      if (slot == Slots || !StartsLikeANumber(token))
        return;
    }
    switch (slot)
    {
    case Restart:
      p.restart = IntegerSetting(subject, token, 0, "30");
      break;
    case BlockSize:
      p.blockSize = IntegerSetting(subject, token, 0, "3");
      break;
    case RelativeTolerance:
      p.relativeTolerance = RealSetting(subject, token, "1e-6");
      break;
    case StagnationSteps:
      p.stagnationSteps = IntegerSetting(subject, token, 0, "1000");
      break;
    case DivergenceFactor:
      p.divergenceFactor = RealSetting(subject, token, "1e5");
      break;
    }
  }
}

// The log line naming why the parameters file was not taken; the exception is the one in flight.
void LogFileFailure(const Reading& reading, int openError)
{
  try
  {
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

// The preconditioners the catalogue has a solver for with this type, ascending:
// "0 (none), 1 (jacobi) or 4 (ilu)".
void PreconditionersOfType(int type, char* buffer, size_t size)
{
  bool taken[kLastPreconditioner + 1] = {};
  int count = 0;
  for (const SolverEntry& entry : SolverCatalogue())
    if (static_cast<int>(entry.solver) == type && !entry.IsDirect())
    {
      taken[static_cast<int>(*entry.preconditioner)] = true;
      ++count;
    }
  buffer[0] = '\0';
  int listed = 0;
  for (int code = kFirstPreconditioner; code <= kLastPreconditioner; ++code)
    if (taken[code])
    {
      const size_t used = strlen(buffer);
      ++listed;
      snprintf(buffer + used, size - used, "%s%i (%s)",
               listed == 1 ? "" : listed == count ? " or " : ", ", code,
               PreconditionerShortName(code));
    }
}

// Whether the catalogue (or the PETSc solver of a build with it) has any solver of this type, or
// the type is the automatic method.
bool KnownType(int type)
{
  for (const SolverEntry& entry : SolverCatalogue())
    if (static_cast<int>(entry.solver) == type)
      return true;
  return IsPetsc(type) || Automatic(type);
}

// "cg" as " (cg)"; nothing for a code without a short name.
struct ShortName
{
  explicit ShortName(const char* name)
  {
    text[0] = '\0';
    if (name != nullptr)
      snprintf(text, sizeof text, " (%s)", name);
  }
  char text[32];
};

// The refusal of Check: one "[Error] Parameters: …" line, then the exception.
[[noreturn]] void Refuse()
{
  TRACE("Throw: File::exception_format", "SolverParameters<double>::Check");
  throw File::ExceptionFormat();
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
  Reading reading = {path, "{Solver} header", ""};
  int openError = 0;
  const long errorsBefore = LoggedErrors();
  try
  {
    errno = 0;
    try
    {
      file.Open(path);
    }
    catch (File::ExceptionOpen&)
    {
      openError = errno;
      throw;
    }
    if (!ReadHeader(file, "{Solver}"))
    {
      TRACE("Throw: File::exception_format", "SolverParameters<double>::SolverParameters");
      throw File::ExceptionFormat();
    }
    bool automatic = false;
    ReadSolverItems(file, reading, *this, automatic);
    requestedThreads = threads;
    requestedTolerance = tolerance;
    requestedLevel = level;
    Derive();
    if (automatic)
      UseAffinityThreads(AffinityCpuCount());
    reading.item = "{Substructuring} header";
    if (!ReadHeader(file, "{Substructuring}"))
    {
      TRACE("Throw: File::exception_format", "SolverParameters<double>::SolverParameters");
      throw File::ExceptionFormat();
    }
    ReadSubstructuringAndOptionalItems(file, reading, *this);
    file.SkipComments(';');
    file.Close();
  }
  catch (Exception&)
  {
    file.Close();
    if (LoggedErrors() == errorsBefore)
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

template <class T>
void SolverParameters<T>::UseAffinityThreads(int cpus)
{
  threadsFromAffinity = true;
  requestedThreads = cpus;
  threads = cpus < 1 ? 1 : cpus > maximumThreads ? maximumThreads : cpus;
}

template <class T>
void SolverParameters<T>::Check() const
{
  if (!KnownType(type))
  {
    char accepted[256];
    AcceptedSolverTypes(accepted, sizeof accepted);
    if (type == kPetscSolverType)
      RefusalLine( "the solver type 9 (petsc) needs a build with PETSc, and this "
             "one has none; give %s", accepted);
    else
      RefusalLine( "the solver type %i is not one of this build's; give %s", type,
          accepted);
    Refuse();
  }
  if (!Automatic(type) && FindSolver(type, preconditionerType) == nullptr)
  {
    char taken[256];
    PreconditionersOfType(type, taken, sizeof taken);
    RefusalLine(
        "there is no solver for type %i%s with preconditioner %i%s; type %i "
        "takes preconditioner %s",
        type, ShortName(SolverShortName(type)).text, preconditionerType,
        ShortName(PreconditionerShortName(preconditionerType)).text, type, taken);
    Refuse();
  }
  // The automatic method may run any of the catalogue's Krylov solvers, GMRES and multigrid
  // included: their checks apply to it.
  const bool iterative = Iterative(type) || Automatic(type);
  const bool native = Iterative(type) && !IsPetsc(type); // the catalogue's Krylov solvers
  const bool multigrid = (native && preconditionerType == 6) || Automatic(type);
  const bool approximateInverse = native && preconditionerType == 5;
  if (iterative && !isfinite(tolerance))
    RefusalLine( "the tolerance %g is refused; it must be a finite number",
        static_cast<double>(requestedTolerance));
  else if (iterative && maxSteps < 1)
    RefusalLine( "the maximum steps %i is refused; it must be at least 1",
        maxSteps);
  else if (iterative && !(relativeTolerance >= 0 && relativeTolerance < 1))
    RefusalLine( "the relative tolerance %g is refused; it must be at least 0 and "
           "below 1", static_cast<double>(relativeTolerance));
  else if (iterative && stagnationSteps < -1)
    RefusalLine( "the stagnation steps %i is refused; it must be at least 0 (0: "
           "never stop for stagnation; -1: the method's own window)", stagnationSteps);
  else if (iterative && divergenceFactor != 0 &&
           !(isfinite(divergenceFactor) && divergenceFactor > 1))
    RefusalLine( "the divergence factor %g is refused; it must be 0 (never stop "
           "for divergence) or a finite number above 1", static_cast<double>(divergenceFactor));
  else if ((Restarted(type) || Automatic(type)) && restart < 1)
    RefusalLine( "the restart length %i is refused; it must be at least 1",
        restart);
  else if (multigrid && blockSize < 1)
    RefusalLine( "the block size %i is refused; it must be at least 1", blockSize);
  else if (multigrid && level > maximumMultigridLevel)
    RefusalLine( "the level %i is refused for algebraic multigrid; it smooths with "
           "degree level + 1, at most %i: give a level up to %i",
        level, maximumMultigridLevel + 1, maximumMultigridLevel);
  else if ((multigrid || approximateInverse) && isnan(threshold))
    RefusalLine( "the threshold %g is refused; it must be a number",
        static_cast<double>(threshold));
  else
    return;
  Refuse();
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
  Log(1, "-Type:              %s%s", SolverText(type),
      ShortName(KnownType(type) ? SolverShortName(type) : nullptr).text);
  if (threadsFromAffinity && requestedThreads > maximumThreads)
    Log(1, "-Threads:           %i (auto: %i CPUs this process may use; a count above %i is used "
           "as %i)", threads, requestedThreads, maximumThreads, maximumThreads);
  else if (threadsFromAffinity)
    Log(1, "-Threads:           %i (auto: the CPUs this process may use)", threads);
  else if (requestedThreads < 1)
    Log(1, "-Threads:           %i (%i requested; a count below 1 is used as 1)", threads,
        requestedThreads);
  else if (requestedThreads > maximumThreads)
    Log(1, "-Threads:           %i (%i requested; a count above %i is used as %i)", threads,
        requestedThreads, maximumThreads, maximumThreads);
  else
    Log(1, "-Threads:           %i", threads);
  if (Automatic(type))
    Log(1, "-Reorder equations: as the method chosen does");
  else
    Log(1, "-Reorder equations: %s", reorder ? "yes" : "no");
  if (!Iterative(type) && !Automatic(type))
    return;
  if (requestedTolerance < 0)
    Log(1, "-Tolerance:         %.5g (%.5g requested; a negative tolerance is used as its size)",
        tolerance, requestedTolerance);
  else
    Log(1, "-Tolerance:         %.5g", tolerance);
  Log(1, "-Maximum steps:     %i", maxSteps);
  // The early stops and the relative tolerance only when they are not their defaults.
  if (relativeTolerance != 0)
    Log(1, "-Relative tolerance: %.5g", relativeTolerance);
  if (stagnationSteps == 0)
    Log(1, "-Stagnation steps:  0 (never stop for stagnation)");
  else if (stagnationSteps != defaultStagnationSteps)
    Log(1, "-Stagnation steps:  %i", stagnationSteps);
  if (divergenceFactor == 0)
    Log(1, "-Divergence factor: 0 (never stop for divergence)");
  else if (divergenceFactor != defaultDivergenceFactor)
    Log(1, "-Divergence factor: %.5g", divergenceFactor);
  if (IsPetsc(type))
  {
    Log(1, "-Options file:      %s", optionsFile[0] != '\0' ? optionsFile : "(none)");
    return;
  }
  if (Restarted(type) || Automatic(type))
    Log(1, "-Restart:           %i", restart);
  if (Automatic(type))
    Log(1, "-Preconditioner:    chosen with the method");
  else
    Log(1, "-Preconditioner:    %s%s", PreconditionerText(preconditionerType),
        ShortName(PreconditionerShortName(preconditionerType)).text);
  if (requestedLevel < -1)
    Log(1, "-Level:             %i (%i requested; a level below -1 is used as 0)", level,
        requestedLevel);
  else
    Log(1, "-Level:             %i", level);
  if (preconditionerType == 5 || preconditionerType == 6 || Automatic(type))
    Log(1, "-Threshold:         %.5g", threshold);
  if (preconditionerType == 6 || Automatic(type))
    Log(1, "-Block size:        %i", blockSize);
}

template <class T>
SolverParameters<T> SolverParameters<T>::WithMethod(int solverType, int preconditioner) const
{
  SolverParameters<T> method(*this);
  method.type = solverType;
  method.preconditionerType = preconditioner;
  method.Derive();
  return method;
}

// The member functions are defined in this source file, so other files can link only against the
// instantiation made here; another value type needs its own line.
template class SolverParameters<double>;
}
