/*
 * Turns the text of a setting into a number or a code, or refuses it with a line that says what is
 * wrong and what would be accepted. ReadInteger and ReadReal only classify a text; the setting
 * functions build on them, return the value when it reads, and otherwise pass the accepted forms
 * to RefuseSetting, which raises. Solver types and preconditioners are tried as numbers first and
 * looked up by name only if that fails. RefusalLine sends the line to the log, or to the innermost
 * SettingRefusal alive on the same thread, which a thread-local pointer tracks.
 */
#include "Solver/SettingText.h"

#include <ctype.h>
#include <stdarg.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "File/File.h"
#include "Solver/MethodNames.h"
#include "Solver/SolverCatalogue.h"

namespace kestrolin
{
namespace
{
// Whether only blank space follows.
bool BlankFrom(const char* c)
{
  // The cast matters: isspace is undefined for a negative char, such as a byte of UTF-8 text where
  // char is signed.
  while (isspace(static_cast<unsigned char>(*c)))
    ++c;
  return *c == '\0';
}

// The text without the blank space around it, into buffer (cut to its size).
const char* Trimmed(const char* text, char* buffer, size_t size)
{
  while (isspace(static_cast<unsigned char>(*text)))
    ++text;
  size_t length = strlen(text);
  while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1])))
    --length;
  // One byte is kept for the terminator, so a 40-character word in a 32-byte buffer is cut to 31.
  // The size must be at least 1, as size - 1 would wrap around at 0.
  if (length >= size)
    length = size - 1;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}

// Whether the text is a sign (optional), "0" and more digits: C's octal form.
bool LooksOctal(const char* text)
{
  while (isspace(static_cast<unsigned char>(*text)))
    ++text;
  if (*text == '+' || *text == '-')
    ++text;
  // A lone "0" and "0x10" are not octal here, since no digit follows the 0 directly.
  return text[0] == '0' && isdigit(static_cast<unsigned char>(text[1]));
}

bool HasPetsc()
{
  return PetscSolverEntry() != nullptr;
}

// Appends formatted text to buffer, cutting at its end.
void Append(char* buffer, size_t size, const char* format, const char* text, int code)
{
  const size_t used = strlen(buffer);
  // Nothing is added once only the terminator's byte is left; otherwise snprintf cuts the text to
  // the space that remains. The buffer must already hold a terminated string.
  if (used + 1 < size)
    snprintf(buffer + used, size - used, format, code, text);
}

void AcceptedPreconditioners(char* buffer, size_t size)
{
  snprintf(buffer, size, "a number or a name:");
  for (int code = kFirstPreconditioner; code <= kLastPreconditioner; ++code)
    Append(buffer, size, code == kFirstPreconditioner ? " %i %s" : ", %i %s",
           PreconditionerShortName(code), code);
}
}

TextValue ReadInteger(const char* text, int base, int& value)
{
  char* end = nullptr;
  errno = 0;
  const long read = strtol(text, &end, base);
  if (end == text || !BlankFrom(end))
  {
    // strtol stops at the first character it cannot use: "2.5" leaves ".5" and "1e9" leaves "e9".
    // Reading the text again as a real tells such numbers from words; "1e999" also ends as
    // NotAnInteger, because only NotANumber is singled out.
    double real;
    return ReadReal(text, real) == TextValue::NotANumber ? TextValue::NotANumber
                                                         : TextValue::NotAnInteger;
  }
  // Where long has 64 bits, 3000000000 sets no ERANGE and only the INT_MAX test catches it.
  if (errno == ERANGE || read > INT_MAX || read < INT_MIN)
    return TextValue::OutOfRange;
  value = static_cast<int>(read);
  return TextValue::Read;
}

TextValue ReadReal(const char* text, double& value)
{
  char* end = nullptr;
  errno = 0;
  const double read = strtod(text, &end);
  if (end == text || !BlankFrom(end))
    return TextValue::NotANumber;
  // strtod may set ERANGE on underflow too, so only an infinite result counts as out of range. A
  // written "inf" leaves errno at the 0 set above and is read as a value.
  if (errno == ERANGE && fabs(read) == HUGE_VAL)
    return TextValue::OutOfRange;
  value = read;
  return TextValue::Read;
}

bool IsNumber(const char* text)
{
  // An out-of-range text such as "1e999" still counts as a number.
  double value;
  return ReadReal(text, value) != TextValue::NotANumber;
}

namespace
{
// The top of a per-thread stack of refusals, linked through `outer`; null when refusals go to the
// log.
thread_local SettingRefusal* activeRefusal = nullptr;
}

SettingRefusal::SettingRefusal() : outer(activeRefusal)
{
  text[0] = '\0';
  activeRefusal = this;
}

// Restores the enclosing refusal, so objects on one thread must end in the reverse order of their
// construction; otherwise the pointer could be left on a dead one.
SettingRefusal::~SettingRefusal()
{
  activeRefusal = outer;
}

void RefusalLine(const char* format, ...)
{
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  // The line is formatted into a local buffer first, so an argument may point into the text that
  // the active refusal already keeps.
  vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (activeRefusal != nullptr)
    snprintf(activeRefusal->text, sizeof activeRefusal->text, "%s", line);
  else
    Log(1, "[Error] Parameters: %s", line);
}

void RefuseSetting(const char* subject, const char* text, const char* problem,
                   const char* accepted)
{
  RefusalLine( "%s is \"%s\", %s; give %s", subject, text, problem, accepted);
  TRACE("Throw: File::exception_format", "RefuseSetting");
  throw File::ExceptionFormat();
}

int IntegerSetting(const char* subject, const char* text, int base, const char* example)
{
  int value = 0;
  char accepted[128];
  snprintf(accepted, sizeof accepted, "an integer such as %s", example);
  // RefuseSetting does not return, so the refusing cases cannot fall through into the next one.
  switch (ReadInteger(text, base, value))
  {
  case TextValue::Read:
    return value;
  case TextValue::NotANumber:
    RefuseSetting(subject, text, "which is not a number", accepted);
  case TextValue::NotAnInteger:
    // With base 0, "089" stops at the 8, which is no octal digit, and reads as the real 89; the
    // message then names the leading 0 as the cause.
    RefuseSetting(subject, text,
                  base == 0 && LooksOctal(text)
                    ? "which is not an integer (a leading 0 makes it octal)"
                    : "which is not an integer",
                  accepted);
  case TextValue::OutOfRange:
    break;
  }
  RefuseSetting(subject, text, "which is beyond the integer range (-2147483648 to 2147483647)",
                accepted);
}

double RealSetting(const char* subject, const char* text, const char* example)
{
  double value = 0;
  char accepted[128];
  snprintf(accepted, sizeof accepted, "a decimal number such as %s", example);
  switch (ReadReal(text, value))
  {
  case TextValue::Read:
  case TextValue::NotAnInteger:
    return value;
  case TextValue::NotANumber:
    RefuseSetting(subject, text, "which is not a number", accepted);
  case TextValue::OutOfRange:
    break;
  }
  RefuseSetting(subject, text, "which is beyond the range of a double", accepted);
}

int SolverTypeSetting(const char* subject, const char* text, int base)
{
  int value = 0;
  const TextValue read = ReadInteger(text, base, value);
  if (read == TextValue::Read)
    return value;
  char accepted[256];
  AcceptedSolverTypes(accepted, sizeof accepted);
  if (read == TextValue::OutOfRange)
    RefuseSetting(subject, text, "which is beyond the integer range", accepted);
  char name[32];
  const int type = SolverTypeOfName(Trimmed(text, name, sizeof name));
  // The name is known even without PETSc, so this test gives the true reason instead of calling it
  // no solver type.
  if (type == kPetscSolverType && !HasPetsc())
    RefuseSetting(subject, text, "but this build has no PETSc", accepted);
  if (type < 0)
    RefuseSetting(subject, text, "which is not a solver type", accepted);
  return type;
}

int PreconditionerSetting(const char* subject, const char* text, int base)
{
  int value = 0;
  const TextValue read = ReadInteger(text, base, value);
  if (read == TextValue::Read)
    return value;
  char accepted[256];
  AcceptedPreconditioners(accepted, sizeof accepted);
  if (read == TextValue::OutOfRange)
    RefuseSetting(subject, text, "which is beyond the integer range", accepted);
  char name[32];
  const int code = PreconditionerOfName(Trimmed(text, name, sizeof name));
  if (code < 0)
    RefuseSetting(subject, text, "which is not a preconditioner", accepted);
  return code;
}

int ThreadsSetting(const char* subject, const char* text, int base, bool& automatic)
{
  // Seven characters are enough: a longer word is cut to seven, which can never equal "auto".
  char word[8];
  automatic = strcasecmp(Trimmed(text, word, sizeof word), "auto") == 0;
  if (automatic)
    return 0;
  return IntegerSetting(subject, text, base, "2, or auto (the CPUs this process may use)");
}

void AcceptedSolverTypes(char* buffer, size_t size)
{
  // Marking by code first lets the list come out in code order, whatever the order of the
  // catalogue, with each code named once.
  bool present[kLastSolverType + 1] = {};
  for (const SolverEntry& entry : SolverCatalogue())
    present[static_cast<int>(entry.solver)] = true;
  if (HasPetsc())
    present[static_cast<int>(PetscSolverEntry()->solver)] = true;
  present[kAutomaticSolverType] = true;
  snprintf(buffer, size, "a number or a name:");
  bool first = true;
  for (int type = kFirstSolverType; type <= kLastSolverType; ++type)
    if (present[type])
    {
      Append(buffer, size, first ? " %i %s" : ", %i %s", SolverShortName(type), type);
      first = false;
    }
}
}
