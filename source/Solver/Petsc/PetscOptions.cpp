#include "Solver/Petsc/PetscOptions.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kestrolin
{
namespace PetscOptions
{
namespace
{
// What a file that is not a regular one is, for the refusal.
const char* KindOf(mode_t mode)
{
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "not a regular file";
}

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Printed(const char* format, ...)
{
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// The file `name` (its path and where it was named) in a failure.
struct FileName
{
  const char* path;
  const std::string& namedBy; // "" for the file the settings name, else " (named by …)"
};

// Reads the open file of `size` bytes into `content`: 0, an errno, or −1 when it holds more than
// kOptionsFileLimit bytes (checked on what is read too, as the file may grow after fstat).
int ReadBounded(int file, off_t size, std::string& content)
{
  content.clear();
  if (static_cast<unsigned long long>(size) > kOptionsFileLimit)
    return -1;
  char buffer[65536];
  for (;;)
  {
    const ssize_t got = read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return errno;
    if (got == 0)
      return 0;
    if (content.size() + static_cast<size_t>(got) > kOptionsFileLimit)
      return -1;
    content.append(buffer, static_cast<size_t>(got));
  }
}

// The bytes of the regular file `path`, at most kOptionsFileLimit, read without blocking on
// anything but a regular file: the path is checked with stat before it is opened (a FIFO or a
// device is never opened), and the opened file is checked again to be that same regular file.
bool ReadRegularFile(const FileName& name, std::string& content, std::string& failure)
{
  const char* path = name.path;
  const char* namedBy = name.namedBy.c_str();
  struct stat before;
  if (stat(path, &before) != 0)
  {
    failure = Printed("the PETSc options file %s%s cannot be read: %s", path, namedBy,
                      strerror(errno));
    return false;
  }
  if (!S_ISREG(before.st_mode))
  {
    failure = Printed("the PETSc options file %s%s is refused: it is %s, not a regular file",
                      path, namedBy, KindOf(before.st_mode));
    return false;
  }
  const int file = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0)
  {
    failure = Printed("the PETSc options file %s%s cannot be read: %s", path, namedBy,
                      strerror(errno));
    return false;
  }
  struct stat opened;
  if (fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino)
  {
    close(file);
    failure = Printed("the PETSc options file %s%s is refused: it was replaced while it was "
                      "opened", path, namedBy);
    return false;
  }
  const int error = ReadBounded(file, opened.st_size, content);
  close(file);
  if (error > 0)
  {
    failure = Printed("the PETSc options file %s%s cannot be read: %s", path, namedBy,
                      strerror(error));
    return false;
  }
  if (error < 0)
  {
    failure = Printed("the PETSc options file %s%s is refused: it holds more than the %zu bytes "
                      "an options file may hold",
                      path, namedBy, kOptionsFileLimit);
    return false;
  }
  if (content.find('\0') != std::string::npos)
  {
    failure = Printed("the PETSc options file %s%s is refused: it holds a NUL byte, so it is no "
                      "text of options", path, namedBy);
    return false;
  }
  return true;
}

// The file's lines without their comments, each line's text followed by a blank.
std::string WithoutComments(const std::string& content)
{
  std::string text;
  size_t start = 0;
  while (start < content.size())
  {
    size_t end = content.find('\n', start);
    if (end == std::string::npos)
      end = content.size();
    const size_t cut = content.find_first_of("#\r", start);
    const size_t stop = cut < end ? cut : end;
    text.append(content, start, stop - start);
    text += ' ';
    start = end + 1;
  }
  return text;
}

std::vector<std::string> Words(const std::string& text)
{
  std::vector<std::string> words;
  const char* const blanks = " \t\n\v\f\r";
  size_t at = text.find_first_not_of(blanks);
  while (at != std::string::npos)
  {
    const size_t end = text.find_first_of(blanks, at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : text.find_first_not_of(blanks, end);
  }
  return words;
}

bool ExpandText(const std::string& text, const std::string& origin, int depth,
                std::string& options, std::string& failure);

// The options of the file `name`, `depth` files deep, appended to `options`.
bool AppendFile(const FileName& name, int depth, std::string& options, std::string& failure)
{
  if (depth > kOptionsFileNesting)
  {
    failure = Printed("the PETSc options file %s%s is refused: it lies %i files deep, more than "
                      "the %i options files may nest (do they name each other?)",
                      name.path, name.namedBy.c_str(), depth, kOptionsFileNesting);
    return false;
  }
  std::string content;
  if (!ReadRegularFile(name, content, failure))
    return false;
  return ExpandText(WithoutComments(content), std::string("the options file ") + name.path, depth,
                    options, failure);
}

// The words of `text` appended to `options`, each "-options_file F" replaced by F's options.
bool ExpandText(const std::string& text, const std::string& origin, int depth,
                std::string& options, std::string& failure)
{
  const std::vector<std::string> words = Words(text);
  for (size_t k = 0; k < words.size(); ++k)
  {
    if (words[k] == "-options_file_yaml")
    {
      failure = Printed("%s names a YAML options file (-options_file_yaml), which the server does "
                        "not read: give its options as lines of an options file",
                        origin.c_str());
      return false;
    }
    if (words[k] != "-options_file")
    {
      options += words[k];
      options += ' ';
    }
    else if (k + 1 == words.size())
    {
      failure = Printed("%s ends with -options_file and names no file", origin.c_str());
      return false;
    }
    else
    {
      const std::string namedBy = " (named by -options_file in " + origin + ")";
      if (!AppendFile(FileName{words[++k].c_str(), namedBy}, depth + 1, options, failure))
        return false;
    }
    if (options.size() > kOptionsLimit)
    {
      failure = Printed("%s, with the options files it names, holds more than the %zu bytes of "
                        "options the server passes to PETSc",
                        origin.c_str(), kOptionsLimit);
      return false;
    }
  }
  return true;
}
}

bool ReadFile(const char* path, std::string& options, std::string& failure)
{
  options.clear();
  const std::string namedBy;
  return AppendFile(FileName{path, namedBy}, 1, options, failure);
}

bool Expand(const std::string& text, const char* origin, std::string& options,
            std::string& failure)
{
  options.clear();
  return ExpandText(text, origin, 0, options, failure);
}
}
}
