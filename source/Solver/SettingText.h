#pragma once

#include <stddef.h>

namespace kestrolin
{
// The strict reading of a setting's text, from the environment or a parameters file alike: the
// whole text, blank space around it aside, must be a value of the setting's kind; anything else
// refuses the run at start.

// How a text reads.
enum class TextValue
{
  Read,         // the whole text is a value of the kind asked
  NotANumber,   // empty, a word, or a number followed by other text ("1e-8x")
  NotAnInteger, // a real where an integer is asked ("2.5", "1e9")
  OutOfRange    // an integer beyond int, or a real beyond double ("1e999")
};

// An integer in the int range with an optional sign: base 10, or 0 for C's rule (a leading 0 is
// octal, 0x hexadecimal), which the parameters file has always used.
TextValue ReadInteger(const char* text, int base, int& value);
// A real as strtod reads it (decimal or hexadecimal, "inf" and "nan" included); one too small
// for a double reads as the nearest one (0 or subnormal).
TextValue ReadReal(const char* text, double& value);
// Whether the text is a number of either kind, whole.
bool IsNumber(const char* text);

// The line of a refused setting: "[Error] Parameters: " and the formatted text, logged; or, while a
// SettingRefusal lives on this thread, kept by it instead (the caller still raises).
void RefusalLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, refusals on this thread are not logged: their text (without the prefix) is kept
// here. A setting a client sends during a session is refused to the client, not fatal to the run.
class SettingRefusal
{
public:
  SettingRefusal();
  ~SettingRefusal();
  SettingRefusal(const SettingRefusal&) = delete;
  SettingRefusal& operator=(const SettingRefusal&) = delete;

  // The last refusal's text; empty when none came.
  const char* Text() const { return text; }

private:
  friend void RefusalLine(const char* format, ...);
  SettingRefusal* outer;
  char text[512];
};

// Logs "[Error] Parameters: <subject> is "<text>", <problem>; give <accepted>" (RefusalLine), traces
// and raises File::ExceptionFormat. The subject names the variable, or the item and its file.
[[noreturn]] void RefuseSetting(const char* subject, const char* text, const char* problem,
                                const char* accepted);

// The settings by kind: the value, or the refusal naming what the kind accepts. `example` is one
// value the refusal shows ("30", "1e-8").
int IntegerSetting(const char* subject, const char* text, int base, const char* example);
double RealSetting(const char* subject, const char* text, const char* example);
// A code, or a short name of Solver/MethodNames.h in any case; "petsc" only in a build with PETSc.
// Whether the code has a solver is Check's to say.
int SolverTypeSetting(const char* subject, const char* text, int base);
int PreconditionerSetting(const char* subject, const char* text, int base);
// A count, or "auto" in any case (then `automatic` is set and the count is 0).
int ThreadsSetting(const char* subject, const char* text, int base, bool& automatic);

// What a solver type setting accepts, from the catalogue of this build: "a number or a name:
// 1 cg, 2 cholesky, …".
void AcceptedSolverTypes(char* buffer, size_t size);
}
