#pragma once

// The text files matrix_client writes, each written whole or, for a new file, not at all.

#include <stdarg.h>

#include <string>
#include <vector>

// How an output file comes to be.
enum class Creation
{
  // As fopen(path, "w"): whatever is at the path (or a link's target) is truncated and written;
  // a file cut short by a failure stays.
  Overwrite,
  // A new file (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600): anything at the path, a symbolic link
  // included (dangling or not), is refused.
  New,
  // A new file of the same directory (mode 0600), renamed over the path once complete: what was
  // at the path, a link included, is replaced and never followed.
  Replace
};

// One output file, buffered. A failure raises ToolError naming the file and the reason; a New or
// Replace file that is not published by then is removed when the object goes.
class OutputFile
{
public:
  OutputFile(const std::string& path, Creation creation);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes what is buffered and closes the file.
  void Finish();
  // After Finish: a Replace file takes its place at the path; from now on the file stays.
  void Publish();
  const std::string& Path() const { return path; }

private:
  void Drain();
  [[noreturn]] void Fail(const std::string& what, int error);

  std::string path;
  std::string made; // the file this object created and removes unless published; "" for none
  Creation creation;
  int descriptor = -1;
  int error = 0; // the first write failure's errno
  std::vector<char> buffer;
  size_t used = 0;
  bool published = false;
};
