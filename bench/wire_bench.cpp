// Wire speed: the bytes of a 1M-equation system (2D 5-point Poisson, 1000²) sent to a running
// Kestrolin, against a raw copy of the same bytes through a FIFO to a reader that discards them.
// Also times matrix_client sending the same system from a Matrix Market file.
//
//   wire_bench [grid side k] (run from the build directory: uses ./Kestrolin and ./matrix_client)
//   wire_bench k FILE        writes the command stream to FILE instead

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Usage.h"
#include "Wire/PipeDirectory.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

namespace
{
double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The command stream of a k × k 5-point Poisson system, ending with Stop.
std::string PoissonStream(int k)
{
  const int n = k * k;
  std::string bytes;
  auto wire = Wire::BufferEncoder(bytes);
  wire.SetSize(n);
  std::vector<int> columns;
  std::vector<double> values;
  for (int i = 1; i <= n; ++i)
  {
    columns.clear();
    values.clear();
    int x = (i - 1) % k, y = (i - 1) / k;
    auto add = [&](int column, double value) {
      columns.push_back(column);
      values.push_back(value);
    };
    if (y > 0)
      add(i - k, -1.0);
    if (x > 0)
      add(i - 1, -1.0);
    add(i, 4.0);
    if (x < k - 1)
      add(i + 1, -1.0);
    if (y < k - 1)
      add(i + k, -1.0);
    wire.SetRow(i, columns.data(), values.data(), static_cast<int>(columns.size()));
  }
  const std::vector<double> zeros(static_cast<size_t>(n), 0.0);
  wire.SetSolution(zeros.data(), zeros.size());
  wire.SetRightHandSide(zeros.data(), zeros.size());
  const std::vector<unsigned char> free(static_cast<size_t>(n), 0);
  wire.SetFixedEquations(free.data(), free.size());
  wire.Stop();
  return bytes;
}

void WriteAll(int descriptor, const std::string& bytes)
{
  const size_t chunk = 1 << 20;
  for (size_t at = 0; at < bytes.size();)
  {
    ssize_t written = write(descriptor, bytes.data() + at, std::min(chunk, bytes.size() - at));
    if (written <= 0)
    {
      perror("write");
      exit(1);
    }
    at += static_cast<size_t>(written);
  }
}

// Seconds to push the bytes through a FIFO to a child that reads and discards them.
double RawCopy(const std::string& directory, const std::string& bytes)
{
  std::string path = directory + "/raw";
  mkfifo(path.c_str(), 0600);
  pid_t reader = fork();
  if (reader == 0)
  {
    int in = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    while (read(in, buffer.data(), buffer.size()) > 0)
      ;
    _exit(0);
  }
  int out = open(path.c_str(), O_WRONLY);
  double start = Seconds();
  WriteAll(out, bytes);
  close(out);
  waitpid(reader, nullptr, 0);
  double elapsed = Seconds() - start;
  unlink(path.c_str());
  return elapsed;
}

// Seconds to write `bytes` bytes of freshly mapped memory once, placed as the server's large
// blocks are: the least a server that keeps what it reads must pay for its pages.
double FirstTouch(size_t bytes)
{
  const size_t huge = size_t(2) << 20;
  const size_t rounded = (bytes + huge - 1) & ~(huge - 1);
  char* block = static_cast<char*>(aligned_alloc(huge, rounded));
  double start = Seconds();
  memset(block, 1, rounded);
  double elapsed = Seconds() - start;
  free(block);
  return elapsed;
}

pid_t StartServer(const std::string& directory, const char* steps)
{
  pid_t server = fork();
  if (server == 0)
  {
    setenv(Wire::pipeDirectoryVariable, directory.c_str(), 1);
    setenv("LOG_LEVEL", "0", 1);
    setenv("SOLVER_MAX_STEPS", steps, 1);
    int none = open("/dev/null", O_WRONLY);
    dup2(none, 1);
    execl("./Kestrolin", "Kestrolin", static_cast<char*>(nullptr));
    perror("./Kestrolin");
    _exit(127);
  }
  std::string data = Wire::PipePath(directory, Wire::defaultDataPipe);
  std::string result = Wire::PipePath(directory, Wire::defaultResultPipe);
  struct stat info;
  while (stat(data.c_str(), &info) != 0 || stat(result.c_str(), &info) != 0)
    usleep(1000);
  return server;
}

// Seconds until the server has read the whole stream: it closes its result pipe at Stop.
double ServerIngest(const std::string& directory, const std::string& bytes)
{
  pid_t server = StartServer(directory, "1");
  int out = open(Wire::PipePath(directory, Wire::defaultDataPipe).c_str(), O_WRONLY);
  int in = open(Wire::PipePath(directory, Wire::defaultResultPipe).c_str(), O_RDONLY);
  double start = Seconds();
  WriteAll(out, bytes);
  char byte;
  while (read(in, &byte, 1) > 0)
    ;
  double elapsed = Seconds() - start;
  close(out);
  close(in);
  waitpid(server, nullptr, 0);
  return elapsed;
}

// matrix_client's own "sent ... in X s" figure for the same system from a Matrix Market file.
double MatrixClientSend(const std::string& directory, int k)
{
  std::string path = directory + "/poisson.mtx";
  FILE* file = fopen(path.c_str(), "w");
  bench::Require(file != nullptr, path.c_str());
  const int n = k * k;
  long entries = static_cast<long>(n) + 2L * (k - 1) * k;
  fprintf(file, "%%%%MatrixMarket matrix coordinate real symmetric\n%d %d %ld\n", n, n, entries);
  for (int i = 1; i <= n; ++i)
  {
    int x = (i - 1) % k, y = (i - 1) / k;
    if (y > 0)
      fprintf(file, "%d %d -1\n", i, i - k);
    if (x > 0)
      fprintf(file, "%d %d -1\n", i, i - 1);
    fprintf(file, "%d %d 4\n", i, i);
  }
  fclose(file);
  pid_t server = StartServer(directory, "1");
  std::string command = std::string(Wire::pipeDirectoryVariable) + "=" + directory +
                        " ./matrix_client " + path + " -o " +
                        directory + "/x.mtx 2>&1";
  FILE* client = popen(command.c_str(), "r");
  char line[512];
  double sent = -1;
  while (fgets(line, sizeof line, client) != nullptr)
  {
    const char* at = strstr(line, " equations in ");
    if (at != nullptr)
      sent = atof(at + 14);
  }
  pclose(client);
  waitpid(server, nullptr, 0);
  return sent;
}
}

const char* const usage =
  "Usage: wire_bench [grid side k]\n"
  "       wire_bench k FILE\n"
  "Times the bytes of a k^2-equation system (2D 5-point Poisson) sent to a running Kestrolin\n"
  "against a raw copy of the same bytes through a FIFO, and matrix_client sending the same system\n"
  "from a Matrix Market file. Run it from the build directory: it starts ./Kestrolin and\n"
  "./matrix_client.\n"
  "  k            side of the grid (default 1000)\n"
  "  FILE         only write the command stream of the system to FILE\n"
  "  -h, --help   this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  int k = argc > 1 ? bench::PositiveArgument(argv[1], usage) : 1000;
  char pattern[] = "/tmp/kestrolin-wire-XXXXXX";
  bench::Require(mkdtemp(pattern) != nullptr, "wire_bench: cannot make a directory in /tmp");
  std::string directory = pattern;
  std::string bytes = PoissonStream(k);
  if (argc > 2)
  {
    // wire_bench k FILE: only write the command stream to FILE, for profiling the server.
    FILE* dump = fopen(argv[2], "wb");
    bench::Require(dump != nullptr, argv[2]);
    fwrite(bytes.data(), 1, bytes.size(), dump);
    return fclose(dump) == 0 ? 0 : 1;
  }
  printf("Wire: %d equations, %.1f MB of commands\n", k * k, bytes.size() / 1e6);
  double raw = 1e30, ingest = 1e30, touch = 1e30;
  for (int run = 0; run < 3; ++run)
  {
    raw = std::min(raw, RawCopy(directory, bytes));
    ingest = std::min(ingest, ServerIngest(directory, bytes));
    touch = std::min(touch, FirstTouch(bytes.size()));
  }
  printf("raw FIFO copy     %8.1f ms  (%.2f GB/s)\n", raw * 1e3, bytes.size() / raw / 1e9);
  printf("first touch       %8.1f ms  (%.1f MB of fresh memory)\n", touch * 1e3,
         bytes.size() / 1e6);
  printf("server ingest     %8.1f ms  (%.2f x raw; %.2f x raw + first touch)\n", ingest * 1e3,
         ingest / raw, ingest / (raw + touch));
  double client = MatrixClientSend(directory, k);
  printf("matrix_client sent %7.1f ms  (%.2f x raw; rows, initial guess and flags: 78 of the 86 MB)\n",
         client * 1e3, client / raw);
  std::string cleanup = "rm -rf " + directory;
  return system(cleanup.c_str()) == 0 ? 0 : 1;
}
