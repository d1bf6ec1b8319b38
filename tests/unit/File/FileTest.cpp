/*
 * Checks reading and writing through File over C streams, the forming of pipe paths, and the
 * creation and removal of FIFOs. The parsing tests put text into a temporary stream, let File
 * consume part of it and, where the stopping point matters, compare what remains. Error cases use
 * device files whose streams fail in one particular way. The pipe directory tests depend on an
 * environment variable, which belongs to the whole process, so their fixture clears it around each
 * test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "File/File.h"
#include "File/NamedPipe.h"
#include "File/PipeDirectory.h"
#include "ServerProcess.h"
#include "TraceCapture.h"

using namespace kestrolin;

namespace
{
// A File over a temporary stream holding text.
class TextFile
{
public:
  explicit TextFile(const std::string& text)
  {
    FILE* stream = tmpfile();
    fwrite(text.data(), 1, text.size(), stream);
    // Moves back to the start for the reads; C also requires a repositioning or flush between
    // writing and reading the same stream.
    rewind(stream);
    file.Attach(stream);
  }
  ~TextFile() { file.Close(); }
  // Whatever the stream still holds.
  std::string Rest()
  {
    std::string rest;
    // An int, so that EOF stays distinct from every byte value.
    int c;
    while ((c = fgetc(file.Stream())) != EOF)
      rest += static_cast<char>(c);
    return rest;
  }
  File file;
};
}

TEST(FileSkipComments, StopsAtTheFirstItemAfterBlankSpaceAndCommentLines)
{
  struct Case
  {
    const char* text;
    const char* rest;
  } cases[] = {
    {"\n;comment text\n3", "3"},
    {"\t\r\n  42 ;tail", "42 ;tail"},
    {";a\n;b\n\n;c\r\n7 rest", "7 rest"},
    // Blank space is skipped only before the first comment line: an indented second comment
    // line is where skipping stops.
    {"  ;first\n   ;second\n3", "   ;second\n3"},
    // A comment character directly followed by a line break: the scan stops at that line break.
    {";\n5", "\n5"},
    {"x;y", "x;y"},
    {"   ", ""},
    {";only a comment", ""},
    {"", ""},
  };
  // For "\t\r\n  42 ;tail" the blanks go, the 4 ends the scan and must still be in the stream, and
  // the later semicolon is never reached.
  for (const Case& c : cases)
  {
    TextFile text(c.text);
    text.file.SkipComments(';');
    EXPECT_EQ(text.Rest(), c.rest) << "input: " << c.text;
  }
}

TEST(FileSkipComments, UsesTheGivenCommentCharacter)
{
  TextFile text("# note\n;not a comment");
  text.file.SkipComments('#');
  EXPECT_EQ(text.Rest(), ";not a comment");
}

TEST(FileRead, BlockShortOfTheEndIsEndOfFileAndZeroBytesReadNothing)
{
  // Two bytes for a request of four: a partial block counts as end of file, not as a short
  // success.
  TextFile text("ab");
  unsigned char block[4];
  EXPECT_THROW(text.file.Read(block, size_t(4)), File::ExceptionEOF);
  TextFile other("abcd");
  other.file.Read(block, size_t(0)); // succeeds and takes nothing from the stream
  other.file.Read(block, size_t(4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "abcd");
  other.file.Read(block, size_t(0)); // also at the end of the stream
}

TEST(FileRead, BlockFromAStreamThatCannotBeReadIsAReadError)
{
  File file;
  // Open for writing only, so reading sets the stream's error state; a readable /dev/null would
  // report end of file instead.
  file.Attach(fopen("/dev/null", "wb"));
  unsigned char block[4];
  EXPECT_THROW(file.Read(block, size_t(4)), File::ExceptionRead);
  file.Close();
}

TEST(FileRead, CharacterAtTheEndIsEndOfFile)
{
  TextFile text("x");
  EXPECT_EQ(text.file.Read(), 'x');
  EXPECT_THROW(text.file.Read(), File::ExceptionEOF);
}

TEST(FileRead, IntegersFollowTheCConventionsForOctalAndHexadecimal)
{
  // The leading 0 makes 010 octal, 8, and 0x10 is 16. The real takes the last characters, so the
  // fifth read meets the end.
  TextFile text("010 0x10 -7 12.5");
  int value;
  text.file.Read(value);
  EXPECT_EQ(value, 8);
  text.file.Read(value);
  EXPECT_EQ(value, 16);
  text.file.Read(value);
  EXPECT_EQ(value, -7);
  double real;
  text.file.Read(real);
  EXPECT_EQ(real, 12.5);
  EXPECT_THROW(text.file.Read(value), File::ExceptionEOF);
}

TEST(FileRead, TextThatIsNoNumberIsAReadError)
{
  TextFile text("abc");
  int value;
  EXPECT_THROW(text.file.Read(value), File::ExceptionRead);
  // Expecting a read error again, not end of file, also shows that the failed integer read did not
  // use up the text.
  double real;
  EXPECT_THROW(text.file.Read(real), File::ExceptionRead);
}

TEST(FileRead, WordStopsAtTheWidth)
{
  TextFile text("  {Solver}tail next");
  // Room for the four characters of the width and the terminating zero. The next read continues in
  // the middle of the word, at "ver}tail", and stops at the blank.
  char word[5];
  text.file.Read(word, 4);
  EXPECT_STREQ(word, "{Sol");
  char longWord[256];
  text.file.Read(longWord, 255);
  EXPECT_STREQ(longWord, "ver}tail");
  text.file.Read(longWord, 255);
  EXPECT_THROW(text.file.Read(longWord, 255), File::ExceptionEOF);
}

TEST(FileWrite, ShortWriteAndFailedFlushRaiseTheirExceptions)
{
  File reading;
  reading.Attach(fopen("/dev/null", "rb"));
  EXPECT_THROW(reading.Write("abc", 3), File::ExceptionWrite);
  reading.Write("", 0); // nothing to write is no failure
  reading.Close();
  File full;
  // The device accepts the open but fails each write for lack of space, so the error appears only
  // when the buffer is flushed.
  full.Attach(fopen("/dev/full", "wb"));
  full.Write("abc", 3); // buffered
  EXPECT_THROW(full.Flush(), File::ExceptionFlush);
  full.Close();
}

TEST(FileOpen, MissingFileIsAnOpenErrorWithItsTraceLine)
{
  File file;
  EXPECT_THROW(file.Open("/nonexistent/parameters.txt"), File::ExceptionOpen);
  EXPECT_FALSE(file.IsOpen());
  std::string trace = traceFile.Text();
  // The two searches leave out the line number between them, so edits that move the throw do not
  // break the test.
  EXPECT_NE(trace.find("Throw: File::exception_open, source: \"File/File.cpp\", line: "),
            std::string::npos)
    << trace;
  EXPECT_NE(trace.find(", function: File::Open\n"), std::string::npos) << trace;
}

class PipeDirectoryTest : public ::testing::Test
{
protected:
  // A value inherited from the caller's environment would otherwise decide the result of the test
  // without the variable.
  void SetUp() override { unsetenv("KESTROLIN_PIPE_DIR"); }
  void TearDown() override { unsetenv("KESTROLIN_PIPE_DIR"); }
  // The path PipePath forms for `name`, or "refused".
  std::string Path(const char* name)
  {
    char path[4096];
    try
    {
      PipePath(name, path, sizeof path);
    }
    catch (File::ExceptionCreate&)
    {
      // Only a creation error counts as a refusal; another exception escapes and fails the test.
      return "refused";
    }
    return path;
  }
  TemporaryDirectory base;
};

TEST_F(PipeDirectoryTest, NamesWithoutSlashLiveInThePipeDirectoryWhichIsCreatedPrivate)
{
  std::string directory = base / "pipes";
  setenv("KESTROLIN_PIPE_DIR", directory.c_str(), 1);
  EXPECT_EQ(Path("KestrolinData"), directory + "/KestrolinData");
  struct stat info;
  // lstat does not follow links, so a symbolic link in place of the directory would fail the next
  // check.
  ASSERT_EQ(lstat(directory.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(Path("/some/where/pipe"), "/some/where/pipe");
}

TEST_F(PipeDirectoryTest, WithoutTheVariableTheDirectoryIsPerUser)
{
  char path[4096];
  ASSERT_TRUE(PipeDirectoryPath(path, sizeof path));
  EXPECT_EQ(std::string(path), "/tmp/kestrolin-" + std::to_string(getuid()));
}

TEST_F(PipeDirectoryTest, UnsafeDirectoriesAreRefused)
{
  std::string open = base / "open";
  mkdir(open.c_str(), 0700);
  // The umask can remove bits from mkdir's mode: under 077, asking for 0750 would give 0700. chmod
  // sets the group bits regardless.
  chmod(open.c_str(), 0750);
  std::string link = base / "link";
  std::string target = base / "target";
  // The target itself has mode 0700 and the same owner, which leaves the link as the reason for
  // refusal.
  mkdir(target.c_str(), 0700);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string file = base / "file";
  WriteFile(file, "x");
  std::string foreign = base / "foreign";
  mkdir(foreign.c_str(), 0700);
  // Giving a directory to another user normally needs privileges; without them this case is
  // skipped.
  bool canChown = chown(foreign.c_str(), 65534, 65534) == 0;
  for (const std::string& directory : {open, link, file})
  {
    setenv("KESTROLIN_PIPE_DIR", directory.c_str(), 1);
    EXPECT_EQ(Path("KestrolinData"), "refused") << directory;
  }
  if (canChown)
  {
    setenv("KESTROLIN_PIPE_DIR", foreign.c_str(), 1);
    EXPECT_EQ(Path("KestrolinData"), "refused");
  }
}

TEST(NamedPipe, SecondCreationOfALiveFifoFailsAndAStaleOneIsReplaced)
{
  TemporaryDirectory directory;
  std::string path = directory / "pipe";
  // A FIFO left behind by a server that no longer runs.
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  ASSERT_TRUE(CreateFifo(path.c_str()));
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // The leftover had mode 0644, so 0600 shows that it was not simply reused as it stood.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(CreateFifo(path.c_str())); // the lock is held
  // Something that is not a FIFO is never removed.
  std::string regular = directory / "regular";
  WriteFile(regular, "data");
  EXPECT_FALSE(CreateFifo(regular.c_str()));
  EXPECT_EQ(ReadFile(regular), "data");
  // Takes no path: it relies on what the successful CreateFifo recorded, and removes the lock file
  // along with the FIFO.
  RemoveNamedPipes();
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".lock"));
  EXPECT_TRUE(Exists(regular));
}
