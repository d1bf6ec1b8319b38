/*
 * Finds the PETSc module's shared object, loads it and hands out the runtime that its entry
 * function returns. Load keeps the outcome in three file-level variables and calls Open on its
 * first call only. Open locates the file, has a forked child try it when a memory limit is in
 * force, and then loads it into this process and calls its entry point. A step that fails writes
 * its sentence into `failure`, which Load keeps in `remembered` for later callers.
 */
#include "Distributed/PetscModule.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

// The module gets the addresses of the heap counters, so it works on the live values and not on a
// snapshot. The object is static because the entry function receives a pointer to it, which stays
// valid after Open returns.
const PetscHost host = {&Memory::allocated, &Memory::peak, MemoryLimit};

const char* const installHint = "install PETSc and Open MPI (Debian: petsc-dev and openmpi-bin)";
const char* const limitHint =
  "raise the limit, or lower OPENBLAS_NUM_THREADS when PETSc's BLAS is OpenBLAS (README.md: "
  "the memory type 9 needs)";

bool IsRegularFile(const std::string& path)
{
  // stat follows symbolic links, so a link to a regular file counts, while a directory or a
  // dangling link does not.
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The module's path: next to the executable, else in the installed layout's module directory.
bool FindModule(std::string& path, std::string& failure)
{
  char executable[PATH_MAX];
  // readlink writes no terminator, so one byte of the buffer is kept free for it.
  const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0)
  {
    failure = std::string("the PETSc module cannot be found: the server's own path is unknown "
                          "(/proc/self/exe: ") + strerror(errno) + "); mount /proc";
    return false;
  }
  executable[length] = '\0';
  // The directory is everything before the last slash: /opt/k/bin/server gives /opt/k/bin, and the
  // installed candidate then lies under /opt/k/bin/../lib/kestrolin by default.
  const std::string directory(executable, strrchr(executable, '/') - executable);
  const std::string beside = directory + "/" + kPetscModuleFile;
  const std::string installed =
    directory + "/" + KESTROLIN_PETSC_MODULE_DIR + "/" + kPetscModuleFile;
  // The order matters: a module beside the executable wins over an installed one.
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

// The tighter of the address-space and data limits in force, if any.
struct AddressLimit
{
  rlim_t bytes = RLIM_INFINITY;
  const char* name = nullptr; // "address-space limit (ulimit -v)" or "data limit (ulimit -d)"

  bool Set() const { return name != nullptr; }
  // Needs Set() to be true, since `name` is null otherwise. A limit of 4294967296 bytes reads as
  // 4194304 KiB.
  std::string Text() const
  {
    return "the " + std::string(name) + " of " +
           std::to_string(static_cast<unsigned long long>(bytes / 1024)) + " KiB";
  }
};

AddressLimit LimitInForce()
{
  AddressLimit limit;
  const struct
  {
    int resource;
    const char* name;
  } resources[] = {{RLIMIT_AS, "address-space limit (ulimit -v)"},
                   {RLIMIT_DATA, "data limit (ulimit -d)"}};
  for (const auto& resource : resources)
  {
    struct rlimit value;
    // `bytes` starts at infinity, so the first finite limit is taken and the second only if it is
    // strictly smaller. With 8 GiB of address space and 4 GiB of data the data limit is reported;
    // when both are equal, the address-space limit is.
    if (getrlimit(resource.resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY &&
        value.rlim_cur < limit.bytes)
    {
      limit.bytes = value.rlim_cur;
      limit.name = resource.name;
    }
  }
  return limit;
}

// Reads `end` into `message` (its first 2 KiB) until the writer closes it; false when that has
// not happened within `bound` milliseconds.
bool ReadToTheEnd(int end, long bound, std::string& message)
{
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;)
  {
    // The time left is worked out anew each round, so interrupted polls and partial messages
    // cannot stretch the bound: after 1500 ms of 20000, poll waits at most 18500.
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
    // Zero bytes means that no write end is open any more, which is the only successful outcome.
    if (got <= 0)
      return got == 0;
    // Text past the cap is still read but dropped, so a writer with a long message does not block
    // on a full pipe.
    if (message.size() < 2048)
      message.append(buffer, static_cast<size_t>(got));
  }
}

// A forked child loads the module and reports dlopen's outcome through a pipe; the parent waits
// at most kProbeSeconds and kills a child that has not ended by then.
bool Probe(const std::string& path, const AddressLimit& limit, std::string& failure)
{
  const std::string under = " under " + limit.Text();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
  {
    failure = "the PETSc module cannot be tried" + under + ": " + strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child < 0)
  {
    failure = "the PETSc module cannot be tried" + under + ": fork: " + strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (child == 0)
  {
    // The child removes none of the server's pipes on a signal, and ends without its exit work.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    close(ends[0]);
    // The flags are those Open uses, so the child's outcome stands for the same kind of load.
    const bool opened = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
    const char* text = opened ? "" : dlerror();
    if (text != nullptr && write(ends[1], text, strlen(text)) < 0)
      _exit(3);
    _exit(opened ? 0 : 1);
  }
  // The parent must drop its own write end, or the read end would never report the end of the
  // data.
  close(ends[1]);
  std::string message;
  const bool ended = ReadToTheEnd(ends[0], kProbeSeconds * 1000L, message);
  close(ends[0]);
  // The kill has to precede waitpid, which would otherwise block for as long as the child keeps
  // loading.
  if (!ended)
    kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    ;
  // The timeout is tested first because a child killed for it also counts as ended by a signal and
  // would get the wrong explanation.
  if (!ended)
    failure = "the PETSc module " + path + " did not load within " +
              std::to_string(kProbeSeconds) + " s" + under +
              ": PETSc's libraries need more address space (OpenBLAS takes some for each of its "
              "threads); " + limitHint;
  else if (WIFSIGNALED(status))
    failure = "loading the PETSc module " + path + " ended by signal " +
              std::to_string(WTERMSIG(status)) + under + "; " + limitHint;
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    failure = "the PETSc module " + path + " cannot be loaded" + under + ": " + message + "; " +
              limitHint;
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PetscRuntime* Open(std::string& failure)
{
  std::string path;
  if (!FindModule(path, failure))
    return nullptr;
  const AddressLimit limit = LimitInForce();
  if (limit.Set() && !Probe(path, limit, failure))
    return nullptr;
  // RTLD_GLOBAL: Open MPI loads its components with dlopen, and they need libmpi's symbols.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr)
  {
    failure = "the PETSc module " + path + " cannot be loaded: " + dlerror() + "; " +
              (limit.Set() ? limitHint : installHint);
    return nullptr;
  }
  // A missing entry symbol and a null result from the entry function are treated alike, as a
  // module that does not match this server.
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
    // Set before the attempt, so a failed load is not tried again.
    tried = true;
    loaded = Open(remembered);
  }
  if (loaded == nullptr)
    failure = remembered;
  return loaded;
}
}
}
