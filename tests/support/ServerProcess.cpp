#include "ServerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{
double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

void RemoveTree(const std::string& path)
{
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr)
  {
    while (dirent* entry = readdir(dir))
    {
      std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      std::string child = path + "/" + name;
      struct stat info;
      if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        RemoveTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

FILE* OpenWhenPresent(const std::string& path, const char* mode)
{
  double deadline = Now() + 20;
  while (!IsFifo(path))
  {
    if (Now() > deadline)
      throw std::runtime_error("no FIFO at " + path);
    usleep(2000);
  }
  FILE* stream = fopen(path.c_str(), mode);
  if (stream == nullptr)
    throw std::runtime_error("cannot open " + path);
  return stream;
}
}

std::string Program(const std::string& name)
{
  return std::string(KESTROLIN_BINARY_DIR) + "/" + name;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool IsFifo(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool Exists(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TemporaryDirectory::TemporaryDirectory()
{
  char pattern[] = "/tmp/kestrolin-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
  RemoveTree(path);
}

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& env, const std::string& directory)
  : status(0), ended(false)
{
  static int serial = 0;
  std::string stem = directory + "/process" + std::to_string(getpid()) + "-" +
                     std::to_string(++serial);
  outPath = stem + ".out";
  errPath = stem + ".err";
  pid = fork();
  if (pid == 0)
  {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    for (auto& [name, value] : env)
    {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

Process::~Process()
{
  if (!ended)
  {
    kill(pid, SIGKILL);
    Wait(10);
  }
}

int Process::Wait(double seconds)
{
  double deadline = Now() + seconds;
  while (!ended)
  {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
    {
      ended = true;
      break;
    }
    if (Now() > deadline)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended = true;
      return -1;
    }
    usleep(2000);
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

bool Process::Running()
{
  if (ended)
    return false;
  if (waitpid(pid, &status, WNOHANG) == pid)
    ended = true;
  return !ended;
}

void Process::Signal(int signal)
{
  kill(pid, signal);
}

Server::Server(const std::map<std::string, std::string>& env,
               const std::vector<std::string>& arguments)
{
  std::map<std::string, std::string> full = {
    {Wire::pipeDirectoryVariable, directory.Path()},
    {"KESTROLIN_TRACE", directory / "trace.log"},
    {"LOG_LEVEL", ""},
    {"SOLVER_TYPE", ""},
    {"SOLVER_THREADS", ""},
    {"SOLVER_TOLERANCE", ""},
    {"SOLVER_MAX_STEPS", ""},
    {"PRECONDITIONER_TYPE", ""},
    {"PRECONDITIONER_LEVEL", ""},
    {"PRECONDITIONER_THRESHOLD", ""}};
  for (auto& [name, value] : env)
    full[name] = value;
  process = new Process(Program("Kestrolin"), arguments, full, directory.Path());
}

Server::~Server()
{
  delete process;
}

std::map<std::string, std::string> Server::ClientEnvironment() const
{
  return {{Wire::pipeDirectoryVariable, directory.Path()}};
}

bool Server::WaitForPipes(double seconds)
{
  double deadline = Now() + seconds;
  while (!(IsFifo(DataPipe()) && IsFifo(ResultPipe())))
  {
    if (Now() > deadline || !process->Running())
      return false;
    usleep(2000);
  }
  return true;
}

WireClient::WireClient(const std::string& dataPipe, const std::string& resultPipe)
  : data(OpenWhenPresent(dataPipe, "wb")), result(OpenWhenPresent(resultPipe, "rb"))
{
}

WireClient::~WireClient()
{
  CloseData();
  CloseResult();
}

void WireClient::Raw(const void* bytes, size_t count)
{
  if (data != nullptr && count > 0)
    fwrite(bytes, 1, count, data);
}

void WireClient::Command(signed char code)
{
  Raw(&code, 1);
}

void WireClient::SetSize(int n)
{
  Encoder().SetSize(n);
}

// The length field counts the columns; the values go as given, so a test can send a malformed row.
void WireClient::SetRow(int row, const std::vector<int>& columns, const std::vector<double>& values)
{
  auto wire = Encoder();
  wire.Code(Wire::Command::SetRow);
  wire.Int32(row);
  wire.Int32(static_cast<int>(columns.size()));
  wire.Int32s(columns.data(), columns.size());
  wire.Float64s(values.data(), values.size());
}

void WireClient::SetSolution(const std::vector<double>& x)
{
  Encoder().SetSolution(x.data(), x.size());
}

void WireClient::SetRightHandSide(const std::vector<double>& b)
{
  Encoder().SetRightHandSide(b.data(), b.size());
}

void WireClient::SetFixedEquations(const std::vector<bool>& fixed)
{
  const std::vector<unsigned char> flags(fixed.begin(), fixed.end());
  Encoder().SetFixedEquations(flags.data(), flags.size());
}

void WireClient::BuildSolver()
{
  Encoder().BuildSolver();
}

std::vector<double> WireClient::Solve(int n)
{
  Encoder().Solve();
  Flush();
  std::vector<double> x(n);
  size_t got = ReadResult(x.data(), Wire::SolutionBytes(x.size()));
  x.resize(got / Wire::realBytes);
  Wire::FromWire(x.data(), Wire::realBytes, x.size());
  return x;
}

void WireClient::Stop()
{
  Encoder().Stop();
  Flush();
}

void WireClient::Flush()
{
  if (data != nullptr)
    fflush(data);
}

size_t WireClient::ReadResult(void* bytes, size_t count)
{
  if (result == nullptr)
    return 0;
  return fread(bytes, 1, count, result);
}

void WireClient::CloseData()
{
  if (data != nullptr)
    fclose(data);
  data = nullptr;
}

void WireClient::CloseResult()
{
  if (result != nullptr)
    fclose(result);
  result = nullptr;
}

std::vector<double> SparseSystem::Multiply(const std::vector<double>& x) const
{
  std::vector<double> y(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (size_t k = 0; k < columns[i].size(); ++k)
      y[i] += values[i][k] * x[columns[i][k] - 1];
  return y;
}

double SparseSystem::RelativeResidual(const std::vector<double>& x,
                                      const std::vector<double>& b) const
{
  const std::vector<double> ax = Multiply(x);
  double r = 0, norm = 0;
  for (int i = 0; i < n; ++i)
  {
    r += (b[i] - ax[i]) * (b[i] - ax[i]);
    norm += b[i] * b[i];
  }
  return sqrt(r / norm);
}

void SparseSystem::Send(WireClient& client) const
{
  client.SetSize(n);
  for (int i = 0; i < n; ++i)
    client.SetRow(i + 1, columns[i], values[i]);
}

SparseSystem ReadMatrixMarket(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::string header;
  std::getline(in, header);
  bool pattern = header.find("pattern") != std::string::npos;
  bool symmetric = header.find("symmetric") != std::string::npos;
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] == '%'))
    ;
  int rows, cols, entries;
  std::istringstream(line) >> rows >> cols >> entries;
  std::vector<std::map<int, double>> matrix(rows);
  for (int e = 0; e < entries; ++e)
  {
    int i, j;
    double v = -1.0;
    in >> i >> j;
    if (!pattern)
      in >> v;
    matrix[i - 1][j] += v;
    if (symmetric && i != j)
      matrix[j - 1][i] += v;
  }
  if (pattern)
    for (int i = 0; i < rows; ++i)
    {
      double degree = 0;
      for (auto& [j, v] : matrix[i])
        if (j != i + 1)
          degree += 1;
      matrix[i][i + 1] = degree + 1.0;
    }
  SparseSystem system;
  system.n = rows;
  system.columns.resize(rows);
  system.values.resize(rows);
  for (int i = 0; i < rows; ++i)
    for (auto& [j, v] : matrix[i])
    {
      system.columns[i].push_back(j);
      system.values[i].push_back(v);
    }
  return system;
}

std::string SharedMatrix(const std::string& name)
{
  return std::string(KESTROLIN_MATRIX_DIR) + "/" + name;
}

std::vector<double> DenseSolve(std::vector<std::vector<double>> a, std::vector<double> b)
{
  int n = static_cast<int>(b.size());
  for (int c = 0; c < n; ++c)
  {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
        pivot = r;
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < n; ++r)
    {
      double factor = a[r][c] / a[c][c];
      for (int k = c; k < n; ++k)
        a[r][k] -= factor * a[c][k];
      b[r] -= factor * b[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r)
  {
    double s = b[r];
    for (int k = r + 1; k < n; ++k)
      s -= a[r][k] * x[k];
    x[r] = s / a[r][r];
  }
  return x;
}
