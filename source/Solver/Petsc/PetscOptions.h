#pragma once

#include <stddef.h>

#include <string>

namespace kestrolin
{
// PETSc's options as the server hands them to PETSc: rank 0 reads every options file itself and
// passes PETSc only options, so that PETSc never opens a path a user names (a FIFO or a device
// there would block or flood the rank). An options file must be a regular file (a symbolic link to
// one is followed) of at most kOptionsFileLimit bytes; it is opened without blocking and read with
// that bound. It holds one option and its value a line; '#' starts a comment to the end of its
// line, whatever the line's length. "-options_file F", in PETSC_OPTIONS or in an options file, is
// replaced by the options of F, read the same way, at most kOptionsFileNesting files deep.
namespace PetscOptions
{
constexpr size_t kOptionsFileLimit = 1 << 20;
constexpr int kOptionsFileNesting = 8;
// The most bytes of options one expansion yields (PETSC_OPTIONS with the files it names).
constexpr size_t kOptionsLimit = 1 << 20;

// The options of the options file `path` as one line ("-name value -name value "), its nested
// files expanded. False with `failure` set to one sentence naming the file and why it is refused
// or cannot be read.
bool ReadFile(const char* path, std::string& options, std::string& failure);

// `text` (options as PETSC_OPTIONS holds them) with its nested files expanded; `origin` names
// where the text comes from in a failure ("PETSC_OPTIONS").
bool Expand(const std::string& text, const char* origin, std::string& options,
            std::string& failure);
}
}
