// Capture and report files over real FIFOs while another thread keeps swapping the output
// directory with a symbolic link to a second directory (renameat2 RENAME_EXCHANGE, the swap of
// one name for the other in one step): a file lands in the checked directory or is not written
// (one warning), never in the link's target.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "DirectoryEntries.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
// The output directory, a second directory and a symbolic link to it, swapped with the output
// directory's name over and over on a thread of its own until Stop.
class SwappedDirectory
{
public:
  explicit SwappedDirectory(const TemporaryDirectory& work)
    : directory(work / "output"), link(work / "link"), target(work / "target")
  {
    EXPECT_EQ(mkdir(directory.c_str(), 0700), 0);
    EXPECT_EQ(mkdir(target.c_str(), 0700), 0);
    EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
  }
  ~SwappedDirectory() { Stop(); }

  void Start()
  {
    swapper = std::thread([this] {
      while (!stop)
      {
        if (renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
          ++swaps;
        else
        {
          error = errno;
          return;
        }
      }
    });
  }

  // Ends the swapping; the number of swaps.
  long Stop()
  {
    stop = true;
    if (swapper.joinable())
      swapper.join();
    EXPECT_EQ(error, 0) << "renameat2: " << strerror(error);
    return swaps;
  }

  // The real directory: whichever of the two names it has now.
  const std::string& Real() const
  {
    struct stat info;
    return lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? directory : link;
  }

  // The names in the real directory, each a regular file of mode 0600.
  std::vector<std::string> Written() const
  {
    struct stat info;
    const std::string& real = Real();
    std::vector<std::string> names;
    for (const std::string& name : Entries(real))
    {
      EXPECT_EQ(lstat((real + "/" + name).c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
      names.push_back(name);
    }
    return names;
  }

  const std::string directory, link, target;

private:
  std::thread swapper;
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::atomic<int> error{0};
};

// The file names of the log lines that match `pattern` (its group 1 is the path).
std::set<std::string> LoggedNames(const std::string& log, const std::string& pattern)
{
  std::set<std::string> names;
  const std::regex line(pattern);
  for (const std::string& text : Lines(log))
  {
    std::smatch match;
    if (std::regex_search(text, match, line))
      names.insert(match[1].str().substr(match[1].str().rfind('/') + 1));
  }
  return names;
}

std::set<std::string> AsSet(const std::vector<std::string>& names)
{
  return std::set<std::string>(names.begin(), names.end());
}
}

// Many solves of one session, each leaving a report, while the directory is swapped: every page
// the log names is in the real directory with the index, the link's target stays empty, and each
// solve either writes its page or warns.
TEST(OutputDirectoryRace, ReportsNeverLandInTheLinksTarget)
{
  TemporaryDirectory work;
  SwappedDirectory place(work);
  const int solves = 300;
  const SparseSystem system = Tridiagonal(20);
  std::string log;
  {
    Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "2"},
                                                     {"KESTROLIN_REPORT_DIR", place.directory}});
    ASSERT_TRUE(server.WaitForPipes());
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.Send(client);
    client.BuildSolver();
    place.Start();
    for (int solve = 1; solve <= solves; ++solve)
    {
      client.SetRightHandSide(std::vector<double>(20, solve));
      ASSERT_EQ(client.Solve(20).size(), 20u) << solve;
    }
    client.Stop();
    EXPECT_EQ(server.Run().Wait(120), 0);
    log = server.Run().Stdout();
  }
  const long swaps = place.Stop();
  EXPECT_GT(swaps, 0);
  EXPECT_TRUE(Entries(place.target).empty()) << "a report went through the link";
  const std::set<std::string> written =
    LoggedNames(log, "\\] Report: ([^,]+), [0-9]+ bytes, [0-9.]+ s$");
  const int refused = Count(log, "cannot be written: the directory is refused");
  // Beside the pages, the index they were listed in.
  std::set<std::string> pages = AsSet(place.Written());
  EXPECT_EQ(pages.erase("index.html"), written.empty() ? 0u : 1u);
  EXPECT_EQ(pages, written) << log;
  EXPECT_EQ(static_cast<int>(written.size()) + refused, solves) << log;
  EXPECT_EQ(Count(log, "[Warning]"), refused) << log;
  printf("[ figures  ] %ld swaps; %zu of %d reports written, %d refused\n", swaps, written.size(),
         solves, refused);
}

// Many sessions, each leaving a capture, while the directory is swapped: every capture the log
// names is in the real directory and holds the whole stream; the link's target stays empty.
TEST(OutputDirectoryRace, CapturesNeverLandInTheLinksTarget)
{
  TemporaryDirectory work;
  SwappedDirectory place(work);
  place.Start();
  const int sessions = 80;
  std::string sent;
  auto encoder = Wire::BufferEncoder(sent);
  encoder.SetSize(1);
  const int32_t column[] = {1};
  const double value[] = {2};
  encoder.SetRow(1, column, value, 1);
  encoder.BuildSolver();
  encoder.Solve();
  encoder.Stop();
  std::set<std::string> written;
  int refused = 0;
  for (int session = 0; session < sessions; ++session)
  {
    Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "5"},
                                                     {"KESTROLIN_CAPTURE_DIR", place.directory}});
    ASSERT_TRUE(server.WaitForPipes());
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      client.Raw(sent.data(), sent.size());
      client.Flush();
      double answer = 0;
      ASSERT_EQ(client.ReadResult(&answer, sizeof answer), sizeof answer);
    }
    ASSERT_EQ(server.Run().Wait(60), 0);
    const std::string log = server.Run().Stdout();
    const std::set<std::string> names =
      LoggedNames(log, "\\] Capture: the data stream goes to (.+) \\(limit");
    EXPECT_LE(names.size(), 1u);
    written.insert(names.begin(), names.end());
    const int warnings = Count(log, "[Warning]");
    EXPECT_EQ(warnings + static_cast<int>(names.size()), 1) << log;
    refused += warnings;
  }
  const long swaps = place.Stop();
  EXPECT_GT(swaps, 0);
  EXPECT_TRUE(Entries(place.target).empty()) << "a capture went through the link";
  const std::vector<std::string> files = place.Written();
  EXPECT_EQ(AsSet(files), written);
  for (const std::string& name : files)
    EXPECT_EQ(ReadFile(place.Real() + "/" + name), sent) << name;
  printf("[ figures  ] %ld swaps; %zu of %d captures written, %d refused\n", swaps,
         written.size(), sessions, refused);
}
