#include "Solver/Petsc/PetscModule.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "Basic/Memory.h"

// The module directory of the installed layout, relative to the executable's directory.
#ifndef KESTROLIN_PETSC_MODULE_DIR
#define KESTROLIN_PETSC_MODULE_DIR "../lib/kestrolin"
#endif

namespace kestrolin
{
namespace PetscModule
{
namespace
{
bool tried = false;
PetscRuntime* loaded = nullptr;
std::string remembered;

uint64_t MemoryLimit()
{
  return Memory::Limit();
}

const PetscHost host = {&Memory::allocated, &Memory::peak, MemoryLimit};

const char* const installHint = "install PETSc and Open MPI (Debian: petsc-dev and openmpi-bin)";
const char* const openBlasHint =
  "lower OPENBLAS_NUM_THREADS when PETSc's BLAS is OpenBLAS (README.md: the memory type 9 needs)";

bool IsRegularFile(const std::string& path)
{
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The module's path: next to the executable, else in the installed layout's module directory.
bool FindModule(std::string& path, std::string& failure)
{
  char executable[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0)
  {
    failure = std::string("the PETSc module cannot be found: the server's own path is unknown "
                          "(/proc/self/exe: ") + strerror(errno) + "); mount /proc";
    return false;
  }
  executable[length] = '\0';
  const std::string directory(executable, strrchr(executable, '/') - executable);
  const std::string beside = directory + "/" + kPetscModuleFile;
  const std::string installed =
    directory + "/" + KESTROLIN_PETSC_MODULE_DIR + "/" + kPetscModuleFile;
  for (const std::string& candidate : {beside, installed})
    if (IsRegularFile(candidate))
    {
      path = candidate;
      return true;
    }
  failure = std::string("the PETSc module ") + kPetscModuleFile + " is neither in " + directory +
            " nor in " + directory + "/" + KESTROLIN_PETSC_MODULE_DIR +
            ": install it with the server (cmake --install puts it there)";
  return false;
}

// A limit on the address space or the data segment in force, and the figure of
// /proc/self/status it caps.
struct AddressLimit
{
  int resource;
  const char* name;  // "the address-space limit (ulimit -v)"
  const char* field; // "VmSize:"
  rlim_t bytes;

  std::string Text() const
  {
    return std::string(name) + " of " +
           std::to_string(static_cast<unsigned long long>(bytes / 1024)) + " KiB";
  }
};

std::vector<AddressLimit> LimitsInForce()
{
  std::vector<AddressLimit> limits;
  const AddressLimit all[] = {
    {RLIMIT_AS, "the address-space limit (ulimit -v)", "VmPeak:", RLIM_INFINITY},
    {RLIMIT_DATA, "the data limit (ulimit -d)", "VmData:", RLIM_INFINITY}};
  for (AddressLimit limit : all)
  {
    struct rlimit value;
    if (getrlimit(limit.resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY)
    {
      limit.bytes = value.rlim_cur;
      limits.push_back(limit);
    }
  }
  return limits;
}

// The KiB of `field` in /proc/self/status; 0 when it cannot be read.
unsigned long long StatusKiB(const char* field)
{
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr)
    return 0;
  unsigned long long kib = 0;
  char line[256];
  while (fgets(line, sizeof line, status) != nullptr)
    if (strncmp(line, field, strlen(field)) == 0)
      kib = strtoull(line + strlen(field), nullptr, 10);
  fclose(status);
  return kib;
}

// Reads `end` into `message` (its first 2 KiB) until the writer closes it; false when that has
// not happened within `bound` milliseconds.
bool ReadToTheEnd(int end, long bound, std::string& message)
{
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;)
  {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long waited =
      (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (waited >= bound)
      return false;
    pollfd wait = {end, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(bound - waited));
    if (ready < 0 && errno != EINTR)
      return false;
    if (ready <= 0)
      continue;
    char buffer[512];
    const ssize_t got = read(end, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return got == 0;
    if (message.size() < 2048)
      message.append(buffer, static_cast<size_t>(got));
  }
}

// The child's part of the probe: loads the module and writes "loaded" and its figures of
// `limits` (KiB: the peak address space, the data segment), or dlopen's message, to `end`; never
// returns.
[[noreturn]] void LoadInChild(const std::string& path, const std::vector<AddressLimit>& limits,
                              int end)
{
  // The child removes none of the server's pipes on a signal, and ends without its exit work.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  std::string text;
  const bool opened = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
  if (opened)
  {
    // A fork, as MPI_Init makes when the server runs alone: OpenBLAS's fork handler waits for
    // its threads, which take their buffers as they start; so the peak below includes them, and
    // threads that cannot get theirs (and retry for ever) hang here, where the wait is bounded.
    const pid_t grandchild = fork();
    if (grandchild == 0)
      _exit(0);
    if (grandchild > 0)
      waitpid(grandchild, nullptr, 0);
    text = "loaded";
    for (const AddressLimit& limit : limits)
      text += " " + std::to_string(StatusKiB(limit.field));
  }
  else
    text = dlerror();
  if (write(end, text.data(), text.size()) < 0)
    _exit(3);
  _exit(opened ? 0 : 1);
}

// Whether the figures a child reported after loading leave kStartHeadroom under each limit.
bool Fits(const std::string& report, const std::vector<AddressLimit>& limits,
          std::string& failure)
{
  const char* at = report.c_str() + strlen("loaded");
  for (const AddressLimit& limit : limits)
  {
    char* next;
    const unsigned long long loaded = strtoull(at, &next, 10);
    at = next;
    const unsigned long long needed = loaded + kStartHeadroom / 1024;
    if (needed * 1024 > limit.bytes)
    {
      failure = "loading the PETSc module takes the server to " + std::to_string(loaded) +
                " KiB (" + std::string(limit.field, strlen(limit.field) - 1) +
                "), and starting MPI and PETSc may take " +
                std::to_string(kStartHeadroom / 1024) + " KiB more: more than " + limit.Text() +
                " allows; raise it to at least " + std::to_string(needed) + " KiB, or " +
                openBlasHint;
      return false;
    }
  }
  return true;
}

// A forked child, with the server's address space and limits, loads the module and reports what
// it then takes; the parent waits at most kProbeSeconds and kills a child that has not ended by
// then. True when the child loaded the module and it leaves the headroom under every limit.
bool Probe(const std::string& path, const std::vector<AddressLimit>& limits,
           std::string& failure)
{
  const std::string under = " under " + limits.front().Text();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
  {
    failure = "the PETSc module cannot be tried" + under + ": " + strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child == 0)
    LoadInChild(path, limits, ends[1]);
  const int forkError = errno;
  close(ends[1]);
  std::string report;
  const bool ended = child > 0 && ReadToTheEnd(ends[0], kProbeSeconds * 1000L, report);
  close(ends[0]);
  if (child < 0)
  {
    failure = "the PETSc module cannot be tried" + under + ": fork: " + strerror(forkError);
    return false;
  }
  if (!ended)
    kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    ;
  const bool loaded = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                      report.compare(0, 6, "loaded") == 0;
  if (!ended)
    failure = "the PETSc module " + path + " did not load within " +
              std::to_string(kProbeSeconds) + " s" + under +
              ": PETSc's libraries need more address space; raise the limit, or " + openBlasHint;
  else if (WIFSIGNALED(status))
    failure = "the PETSc module " + path + " cannot be loaded" + under + ": loading it ended by " +
              "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
              "), as a library ran short of address space; raise the limit, or " + openBlasHint;
  else if (!loaded)
    failure = "the PETSc module " + path + " cannot be loaded" + under + ": " + report +
              "; raise the limit, or " + openBlasHint;
  return loaded && Fits(report, limits, failure);
}

PetscRuntime* Open(std::string& failure)
{
  std::string path;
  if (!FindModule(path, failure))
    return nullptr;
  const std::vector<AddressLimit> limits = LimitsInForce();
  if (!limits.empty() && !Probe(path, limits, failure))
    return nullptr;
  // RTLD_GLOBAL: Open MPI loads its components with dlopen, and they need libmpi's symbols.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr)
  {
    failure = "the PETSc module " + path + " cannot be loaded: " + dlerror() + "; " +
              (limits.empty() ? installHint : std::string("raise the limit, or ") + openBlasHint);
    return nullptr;
  }
  const auto entry = reinterpret_cast<PetscModuleEntry>(dlsym(module, kPetscModuleEntry));
  PetscRuntime* runtime = entry != nullptr ? entry(&host, kPetscModuleVersion) : nullptr;
  if (runtime == nullptr)
    failure = "the PETSc module " + path +
              " belongs to another build of the server: install the server and its module "
              "together";
  return runtime;
}
}

PetscRuntime* Load(std::string& failure)
{
  if (!tried)
  {
    tried = true;
    loaded = Open(remembered);
  }
  if (loaded == nullptr)
    failure = remembered;
  return loaded;
}
}
}
