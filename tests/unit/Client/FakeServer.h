#pragma once

// A server played by a test of the client library: its FIFOs in a private directory, the bytes
// the client writes, and framed answers written by hand.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Client/Client.h"
#include "FifoEnd.h"
#include "Process.h"
#include "Wire/Status.h"

using namespace kestrolin;

// A server played by the test: both FIFOs in a private directory, the data end open for reading
// before the client comes, the result end opened for writing once the client has connected.
class FakeServer
{
public:
  FakeServer()
  {
    EXPECT_EQ(mkfifo((directory / "KestrolinData").c_str(), 0600), 0);
    EXPECT_EQ(mkfifo((directory / "KestrolinResult").c_str(), 0600), 0);
    EXPECT_TRUE(data.OpenRead(directory / "KestrolinData"));
  }
  ConnectOptions Options(bool requestStatus = true) const
  {
    ConnectOptions options;
    options.pipeDirectory = directory.Path();
    options.wait = 5;
    options.timeout = 5;
    options.requestStatus = requestStatus;
    return options;
  }
  // Opens the result end and confirms the Messages command every session starts with.
  void OpenResult(bool confirmMessages = true)
  {
    ASSERT_TRUE(result.OpenWrite(directory / "KestrolinResult"));
    if (confirmMessages)
      Frame(Wire::answerFollows);
  }
  void Frame(int32_t frame)
  {
    std::string bytes;
    Wire::BufferEncoder(bytes).Int32(frame);
    ASSERT_TRUE(result.Write(bytes.data(), bytes.size()));
  }
  // The bytes the client has written so far.
  std::string Received()
  {
    std::string bytes;
    char part[4096];
    while (!data.Quiet(0.05))
    {
      size_t got = data.Read(part, sizeof part, 0.05);
      if (got == 0)
        break;
      bytes.append(part, got);
    }
    return bytes;
  }
  void Answer(const std::vector<double>& x)
  {
    std::string bytes;
    Wire::BufferEncoder(bytes).Int32(Wire::answerFollows);
    Wire::BufferEncoder(bytes).Float64s(x.data(), x.size());
    ASSERT_TRUE(result.Write(bytes.data(), bytes.size()));
  }
  void AnswerStatus(const Wire::Status& status)
  {
    unsigned char record[Wire::statusRecordBytes];
    Wire::EncodeStatus(status, record);
    Frame(Wire::answerFollows);
    ASSERT_TRUE(result.Write(record, sizeof record));
  }
  // A framed text: the answer to Reason, or (frame sessionEnded) the error ending the session.
  void AnswerText(const std::string& text, int32_t frame = Wire::answerFollows)
  {
    std::string bytes;
    auto encoder = Wire::BufferEncoder(bytes);
    encoder.Int32(frame);
    encoder.Int32(static_cast<int32_t>(text.size()));
    bytes += text;
    ASSERT_TRUE(result.Write(bytes.data(), bytes.size()));
  }
  void AnswerConfigure(bool accepted, const std::string& reason)
  {
    std::string bytes;
    auto encoder = Wire::BufferEncoder(bytes);
    encoder.Int32(Wire::answerFollows);
    encoder.Int32(accepted ? Wire::configureAccepted : Wire::configureRefused);
    encoder.Int32(static_cast<int32_t>(reason.size()));
    bytes += reason;
    ASSERT_TRUE(result.Write(bytes.data(), bytes.size()));
  }
  void Progress(int32_t step, double residual)
  {
    std::string bytes;
    auto encoder = Wire::BufferEncoder(bytes);
    encoder.Int32(Wire::progressFrame);
    encoder.Int32(step);
    encoder.Float64(residual);
    ASSERT_TRUE(result.Write(bytes.data(), bytes.size()));
  }

  TemporaryDirectory directory;
  FifoEnd data, result;
};
