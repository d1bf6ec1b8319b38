#pragma once

// The failures of the client library: every one is a ClientError.

#include <stdexcept>
#include <string>

#include "Wire/Status.h"

namespace kestrolin
{
// Every failure of the client library.
class ClientError : public std::runtime_error
{
public:
  explicit ClientError(const std::string& message) : std::runtime_error(message) {}
};

// No server serves the pipes within the connection wait; or a server launched for the caller did
// not start.
class ServerNotRunning : public ClientError
{
public:
  using ClientError::ClientError;
};

// Another client holds the server's session (its client lock) for the whole connection wait.
class ServerBusy : public ServerNotRunning
{
public:
  using ServerNotRunning::ServerNotRunning;
};

// The server took no data for the whole time-out, or its answer was not complete by then. The
// client has closed its ends of the session, so the server stops the work.
class Timeout : public ClientError
{
public:
  using ClientError::ClientError;
};

// The server ended or closed a pipe during the session.
class ServerGone : public ClientError
{
public:
  using ClientError::ClientError;
};

// The server ended the session with an error and told why: the message is its "[Error]" line
// (e.g. "[Error] Solve: ..."). A ServerGone, since the session is over as for any server that
// ends.
class ProtocolError : public ServerGone
{
public:
  using ServerGone::ServerGone;
};

// A solve whose status is not valid; the solution was still written to the caller's array.
// `reason` holds the server's notes of the build and the solve (its [Warning] and [Error] lines),
// empty when it noted nothing.
class InvalidSolution : public ClientError
{
public:
  InvalidSolution(const std::string& message, const Wire::Status& status)
    : ClientError(message), status(status)
  {
  }
  InvalidSolution(const std::string& message, const Wire::Status& status,
                  const std::string& reason)
    : ClientError(message), status(status), reason(reason)
  {
  }
  Wire::Status status;
  std::string reason;
};

// The server refused the settings of Client::Configure and keeps those it had; `reason` is its
// text, which the message holds too.
class ConfigurationRefused : public ClientError
{
public:
  explicit ConfigurationRefused(const std::string& reason)
    : ClientError("the server refused the settings: " + reason), reason(reason)
  {
  }
  std::string reason;
};
}
