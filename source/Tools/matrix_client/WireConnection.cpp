#include "WireConnection.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

std::string PipePath(const std::string& name)
{
  if (name.find('/') != std::string::npos)
    return name;
  const char* directory = getenv("KESTROLIN_PIPE_DIR");
  std::string base = (directory != nullptr && *directory != '\0')
                       ? std::string(directory)
                       : "/tmp/kestrolin-" + std::to_string(getuid());
  return base + "/" + name;
}

namespace
{
// Opens an existing FIFO without ever creating a file at the path.
FILE* OpenFifo(const std::string& path, int flags, const char* mode)
{
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
    throw "no server pipe at " + path + " (is Kestrolin running?)";
  int descriptor = open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0)
    throw "cannot open the server pipe " + path;
  FILE* stream = fdopen(descriptor, mode);
  if (stream == nullptr)
  {
    close(descriptor);
    throw "cannot open the server pipe " + path;
  }
  setvbuf(stream, nullptr, _IOFBF, 1 << 20);
  return stream;
}
}

WireConnection::WireConnection(const std::string& dataPath, const std::string& resultPath)
  : data(nullptr), result(nullptr)
{
  signal(SIGPIPE, SIG_IGN);
  data = OpenFifo(dataPath, O_WRONLY, "wb");
  try
  {
    result = OpenFifo(resultPath, O_RDONLY, "rb");
  }
  catch (...)
  {
    fclose(data);
    throw;
  }
}

WireConnection::~WireConnection()
{
  fclose(result);
  fclose(data);
}

void WireConnection::Put(const void* bytes, size_t count)
{
  if (count > 0 && fwrite_unlocked(bytes, 1, count, data) != count)
    throw std::string("the server closed its data pipe");
}

void WireConnection::SetSize(int n)
{
  const char code = 1;
  Put(&code, 1);
  Put(&n, 4);
}

void WireConnection::SetRow(int row, const std::vector<int>& columns,
                            const std::vector<double>& values)
{
  const char code = 2;
  int length = static_cast<int>(columns.size());
  Put(&code, 1);
  Put(&row, 4);
  Put(&length, 4);
  Put(columns.data(), columns.size() * sizeof(int));
  Put(values.data(), values.size() * sizeof(double));
}

void WireConnection::SetSolution(const std::vector<double>& x)
{
  const char code = 3;
  Put(&code, 1);
  Put(x.data(), x.size() * sizeof(double));
}

void WireConnection::SetRightHandSide(const std::vector<double>& b)
{
  const char code = 4;
  Put(&code, 1);
  Put(b.data(), b.size() * sizeof(double));
}

void WireConnection::SetFixedEquations(const std::vector<unsigned char>& fixed)
{
  const char code = 5;
  Put(&code, 1);
  Put(fixed.data(), fixed.size());
}

void WireConnection::BuildSolver()
{
  const char code = 6;
  Put(&code, 1);
  if (fflush(data) != 0)
    throw std::string("the server closed its data pipe");
}

void WireConnection::Solve()
{
  const char code = 7;
  Put(&code, 1);
  if (fflush(data) != 0)
    throw std::string("the server closed its data pipe");
}

bool WireConnection::ReadSolution(std::vector<double>& x)
{
  return fread(x.data(), sizeof(double), x.size(), result) == x.size();
}

void WireConnection::Stop()
{
  const char code = 0;
  Put(&code, 1);
  fflush(data);
}
