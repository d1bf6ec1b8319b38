#pragma once

// Where a Client finds its server and how long it waits for it.

#include <string>

namespace kestrolin
{
// The waits are seconds, finite and at most 10⁶ (Wire::longestWait); others are refused with a
// ClientError when the Client is made.
struct ConnectOptions
{
  std::string pipeDirectory;                   // empty: $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>
  std::string dataPipe = "KestrolinData";      // a name with '/' is the FIFO path itself
  std::string resultPipe = "KestrolinResult";
  // Seconds for a server that is starting to create its pipes and serve them, and for another
  // client's session to end (the client lock): 0 to 10⁶.
  double wait = 2;
  // Seconds, above 0 and at most 10⁶: a deadline for each whole answer (the solution and the
  // status record of a solve), counted from the request's last byte; and, while sending, the
  // longest the server may take no data (a large system takes long to send while it progresses).
  double timeout = 60;
  bool requestStatus = true; // ask for the status record after every solve
};
}
