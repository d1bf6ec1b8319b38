#pragma once

#include <stdint.h>

#include "File/File.h"

namespace kestrolin
{
// Capture of the command stream, for reproducing a failed session elsewhere. With
// KESTROLIN_CAPTURE_DIR set, every byte the server reads from a connection's data pipe is written,
// as it is read, to a new file of that directory:
//   capture-<UTC yyyymmdd-hhmmss>-<pid>-<connection number>.kcap   (mode 0600)
// The file holds the raw wire stream, so a client that dies mid-way leaves the part that arrived.
// KESTROLIN_CAPTURE_LIMIT bounds the file (bytes, optional K, M or G suffix; default 1 GiB): at
// the limit the file keeps what it has and capture stops for that connection. A capture that
// cannot be set up or written logs one "[Warning]" line, and the server goes on without it.
namespace Capture
{
const char* const directoryVariable = "KESTROLIN_CAPTURE_DIR";
const char* const limitVariable = "KESTROLIN_CAPTURE_LIMIT";
const uint64_t defaultLimit = uint64_t(1) << 30;

// Reads the variables and makes the directory ready the way the pipe directory is: created with
// mode 0700 when missing; refused when it is a symbolic link, not a directory, not owned by this
// user or open to group or others. True when capture is on. Without KESTROLIN_CAPTURE_DIR (or with
// it empty) it does nothing and returns false.
bool Prepare();

// When Prepare turned capture on: checks the directory again, creates the connection's file in it
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, relative to the directory as opened and checked), logs
// its name, and puts a stream in `dataPipe` that copies every block it reads from the pipe to the
// file. `dataPipe` must be open and not read yet. Without capture, `dataPipe` stays as
// it is: the read path is the plain stream.
void Start(File& dataPipe);
}
}
