// The server program a launch starts: a path, a name on PATH, KESTROLIN_SERVER, the installed
// one; what is no executable file is passed over on PATH and refused when named.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Client/ClientError.h"
#include "Client/ServerProgram.h"
#include "Process.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
void MakeProgram(const std::string& path, mode_t mode)
{
  WriteFile(path, "#!/bin/sh\n");
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Sets the environment variables of one case and puts the old values back.
struct Variables
{
  Variables(const char* path, const char* server)
  {
    for (auto& [name, value] : kept)
    {
      const char* old = getenv(name);
      value = old != nullptr ? std::string(old) : std::string(1, '\0');
    }
    setenv("PATH", path, 1);
    if (server != nullptr)
      setenv(serverProgramVariable, server, 1);
    else
      unsetenv(serverProgramVariable);
  }
  ~Variables()
  {
    for (auto& [name, value] : kept)
      if (value == std::string(1, '\0'))
        unsetenv(name);
      else
        setenv(name, value.c_str(), 1);
  }
  std::pair<const char*, std::string> kept[2] = {{"PATH", ""}, {serverProgramVariable, ""}};
};

std::string Found(const std::string& named)
{
  try
  {
    return FindServerProgram(named);
  }
  catch (const ServerNotRunning& error)
  {
    return std::string("refused: ") + error.what();
  }
}
}

TEST(ServerProgram, IsTheNamedOneThenTheVariablesThenTheInstalledOneThenOnPath)
{
  if (access(InstalledServerProgram().c_str(), X_OK) == 0)
    GTEST_SKIP() << "a server is installed at " << InstalledServerProgram();
  TemporaryDirectory first, second;
  MakeProgram(first / "Kestrolin", 0644); // not executable: passed over on PATH
  ASSERT_EQ(mkdir((second / "Kestrolin").c_str(), 0700), 0); // a directory: passed over too
  TemporaryDirectory third;
  MakeProgram(third / "Kestrolin", 0755);
  MakeProgram(third / "other", 0755);
  const std::string path = first.Path() + ":" + second.Path() + ":" + third.Path();
  struct Case
  {
    const char* name;
    std::string path, variable, named, found;
  } cases[] = {
    {"on PATH, after what is no program", path, "", "", third / "Kestrolin"},
    {"a name given, on PATH", path, "", "other", third / "other"},
    {"a path given", "", "", third / "other", third / "other"},
    {"the variable before PATH", path, third / "other", "", third / "other"},
    {"the name given before the variable", path, third / "other", third / "Kestrolin",
     third / "Kestrolin"},
    {"a path given that is no executable", path, "", first / "Kestrolin",
     "refused: the launch names the server program " + (first / "Kestrolin") +
       ", which is not an executable file"},
    {"a name in the variable not on PATH", path, "missing", "",
     "refused: KESTROLIN_SERVER names the server program missing, which is not on PATH; give "
     "its path"},
    {"none anywhere", first.Path(), "", "",
     "refused: no server program to start: Kestrolin is neither at " + InstalledServerProgram() +
       " nor on PATH; name it in LaunchOptions::program or in KESTROLIN_SERVER"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Variables variables(c.path.c_str(), c.variable.empty() ? nullptr : c.variable.c_str());
    EXPECT_EQ(Found(c.named), c.found);
  }
  // An empty entry of PATH is the working directory, as for the shell.
  char kept[4096];
  ASSERT_NE(getcwd(kept, sizeof kept), nullptr);
  ASSERT_EQ(chdir(third.Path().c_str()), 0);
  {
    Variables variables((first.Path() + "::").c_str(), nullptr);
    EXPECT_EQ(Found(""), "./Kestrolin");
  }
  ASSERT_EQ(chdir(kept), 0);
}
