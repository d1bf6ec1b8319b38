// The C interface: each call runs the C++ client and turns its exceptions into codes and a
// message kept in the handle.

#include <new>

#include "Client/Client.h"
#include "Client/kestrolin.h"
#include "Wire/Fifo.h"

using namespace kestrolin;

// Holds one connection's worth of state. Options gather here until kestrolin_connect builds the
// client from them. The client is owned and stays set until kestrolin_destroy, even after
// kestrolin_stop, so a handle connects successfully at most once.
struct kestrolin_client
{
  // Read only while the Client is constructed, which is why the setters refuse to change it once a
  // client exists.
  ConnectOptions options;
  Client* client = nullptr;
  // Emptied at the start of each call that goes through Run, so it describes the latest such call.
  std::string error;
};

// After kestrolin_launch either server is set and error is empty, or server is null and error says
// why the launch failed.
struct kestrolin_server
{
  Server* server = nullptr;
  std::string error;
};

namespace
{
// Handlers are tried from top to bottom and the first match wins. The std::exception handler must
// therefore stay below the specific ones, or their codes would be lost. No exception may leave
// this function, since its callers are C functions.
template <class Action>
int Run(kestrolin_client* handle, Action action)
{
  // Without a handle there is nowhere to keep a message, so the code is all the caller gets.
  if (handle == nullptr)
    return KESTROLIN_ERROR;
  try
  {
    handle->error.clear();
    action();
    return KESTROLIN_OK;
  }
  catch (const InvalidSolution& error)
  {
    handle->error = error.what();
    return KESTROLIN_INVALID_SOLUTION;
  }
  catch (const ConfigurationRefused& error)
  {
    handle->error = error.what();
    return KESTROLIN_CONFIGURATION_REFUSED;
  }
  catch (const ServerBusy& error)
  {
    handle->error = error.what();
    return KESTROLIN_SERVER_BUSY;
  }
  catch (const ServerNotRunning& error)
  {
    handle->error = error.what();
    return KESTROLIN_SERVER_NOT_RUNNING;
  }
  catch (const Timeout& error)
  {
    handle->error = error.what();
    return KESTROLIN_TIMEOUT;
  }
  catch (const ServerGone& error)
  {
    handle->error = error.what();
    return KESTROLIN_SERVER_GONE;
  }
  catch (const std::exception& error)
  {
    handle->error = error.what();
    return KESTROLIN_ERROR;
  }
  catch (...)
  {
    handle->error = "an unknown failure";
    return KESTROLIN_ERROR;
  }
}

// Checks only that a Client was made. A client whose session has ended passes here and is refused
// by the Client method called next.
Client& Connected(kestrolin_client* handle)
{
  if (handle->client == nullptr)
    throw ClientError("not connected: call kestrolin_connect first");
  return *handle->client;
}

// Must be called inside Run, which turns the exception into a code and the message naming the C
// parameter.
void Require(const void* pointer, const char* what)
{
  if (pointer == nullptr)
    throw ClientError(std::string(what) + " is NULL");
}
}

extern "C" {

kestrolin_client* kestrolin_create(void)
{
  return new (std::nothrow) kestrolin_client();
}

int kestrolin_set_pipes(kestrolin_client* handle, const char* directory, const char* dataPipe,
                        const char* resultPipe)
{
  return Run(handle, [&] {
    if (handle->client != nullptr)
      throw ClientError("the pipes are set before kestrolin_connect");
    // An empty directory is stored and makes the Client constructor use Wire::PipeDirectory(),
    // while an empty pipe name, like NULL, leaves the stored name alone.
    if (directory != nullptr)
      handle->options.pipeDirectory = directory;
    if (dataPipe != nullptr && *dataPipe != '\0')
      handle->options.dataPipe = dataPipe;
    if (resultPipe != nullptr && *resultPipe != '\0')
      handle->options.resultPipe = resultPipe;
  });
}

// Both values are checked before either is stored, so a refused call leaves the earlier waits in
// force. A wait of 0 is allowed, a time-out of 0 is not.
int kestrolin_set_waits(kestrolin_client* handle, double wait, double timeout)
{
  return Run(handle, [&] {
    // NaN, infinities and waits beyond Wire::longestWait are refused here, before any arithmetic.
    if (!(wait >= 0 && wait <= Wire::longestWait && timeout > 0 && timeout <= Wire::longestWait))
      throw ClientError("the wait must be 0 to " + Wire::SecondsText(Wire::longestWait) +
                        " seconds and the time-out above 0 and at most " +
                        Wire::SecondsText(Wire::longestWait) + " seconds, not " +
                        Wire::SecondsText(wait) + " and " + Wire::SecondsText(timeout));
    if (handle->client != nullptr)
      throw ClientError("the waits are set before kestrolin_connect");
    handle->options.wait = wait;
    handle->options.timeout = timeout;
  });
}

int kestrolin_set_status_request(kestrolin_client* handle, int on)
{
  return Run(handle, [&] {
    if (handle->client != nullptr)
      throw ClientError("the status request is set before kestrolin_connect");
    // When this is off, kestrolin_solve returns without judging the result, so it cannot report
    // KESTROLIN_INVALID_SOLUTION.
    handle->options.requestStatus = on != 0;
  });
}

int kestrolin_connect(kestrolin_client* handle)
{
  return Run(handle, [&] {
    if (handle->client != nullptr)
      throw ClientError("already connected");
    // If the constructor throws, the assignment never happens: client stays null, and the caller
    // may change the options and connect again.
    handle->client = new Client(handle->options);
  });
}

int kestrolin_set_system(kestrolin_client* handle, int n, const int* rowStart, const int* columns,
                         const double* values, int base)
{
  return Run(handle, [&] {
    Client& client = Connected(handle);
    Require(rowStart, "row_start");
    // Arrays are demanded only when there are entries: n = 2 with row starts 0, 0, 0 may pass NULL
    // for both. A negative n is not used as an index here; SetSystem refuses it.
    if (n > 0 && rowStart[n] > rowStart[0])
    {
      Require(columns, "columns");
      Require(values, "values");
    }
    client.SetSystem(n, rowStart, columns, values, base);
  });
}

int kestrolin_set_fixed(kestrolin_client* handle, const unsigned char* fixed, const double* values)
{
  return Run(handle, [&] {
    Client& client = Connected(handle);
    // Size is that of the last system sent, so NULL arrays are accepted before any system and for
    // an empty one.
    if (client.Size() > 0)
    {
      Require(fixed, "fixed");
      Require(values, "values");
    }
    client.SetFixed(fixed, values);
  });
}

// Returns once the command is handed over, without waiting for the server to finish the build.
int kestrolin_build(kestrolin_client* handle)
{
  return Run(handle, [&] { Connected(handle).Build(); });
}

int kestrolin_solve(kestrolin_client* handle, const double* b, double* x)
{
  return Run(handle, [&] {
    Client& client = Connected(handle);
    if (client.Size() > 0)
    {
      Require(b, "b");
      Require(x, "x");
    }
    // The solution is written to x before its status is judged, so x is filled even when the code
    // is KESTROLIN_INVALID_SOLUTION.
    client.Solve(b, x);
  });
}

// Bypasses Run so that asking for the status after a failed solve keeps the message of that
// failure. Without a client the caller receives the fields of a default Wire::Status.
int kestrolin_status_of_last_solve(const kestrolin_client* handle, kestrolin_status* status)
{
  if (handle == nullptr || status == nullptr)
    return KESTROLIN_ERROR;
  Wire::Status last;
  if (handle->client != nullptr)
    last = handle->client->LastStatus();
  status->outcome = static_cast<int>(last.outcome);
  status->steps = last.steps;
  status->residual_norm = last.residualNorm;
  status->right_hand_side_norm = last.rightHandSideNorm;
  status->backward_error = last.backwardError;
  status->build_seconds = last.buildSeconds;
  status->solve_seconds = last.solveSeconds;
  status->peak_memory = last.peakMemory;
  return KESTROLIN_OK;
}

int kestrolin_stop(kestrolin_client* handle)
{
  return Run(handle, [&] { Connected(handle).Stop(); });
}

// Deleting the client ends a session that is still open. Strings returned earlier for this handle
// are invalid afterwards.
void kestrolin_destroy(kestrolin_client* handle)
{
  if (handle == nullptr)
    return;
  delete handle->client;
  delete handle;
}

// The pointer refers to the handle's own string, so copy the text before the next call on the
// handle.
const char* kestrolin_last_error(const kestrolin_client* handle)
{
  return handle == nullptr ? "no handle" : handle->error.c_str();
}

int kestrolin_configure(kestrolin_client* handle, const char* settings)
{
  return Run(handle, [&] {
    Client& client = Connected(handle);
    Require(settings, "settings");
    client.ConfigureText(settings);
  });
}

// The text belongs to the client and is cleared when the next solve starts.
const char* kestrolin_last_reason(const kestrolin_client* handle)
{
  if (handle == nullptr || handle->client == nullptr)
    return "";
  return handle->client->LastReason().c_str();
}

int kestrolin_set_progress(kestrolin_client* handle, int every,
                           kestrolin_progress_function function, void* userData)
{
  return Run(handle, [&] {
    Client& client = Connected(handle);
    if (function == nullptr)
      client.OnProgress(0, ProgressCallback());
    else
      client.OnProgress(every, [function, userData](int step, double residual) {
        function(step, residual, userData);
      });
  });
}

// NULL comes back only when the handle cannot be allocated. A failed launch still yields a handle,
// which carries the message and must be released with kestrolin_server_stop.
kestrolin_server* kestrolin_launch(const char* program, const char* settings,
                                   const char* logFile)
{
  kestrolin_server* handle = new (std::nothrow) kestrolin_server();
  if (handle == nullptr)
    return nullptr;
  try
  {
    LaunchOptions options;
    if (program != nullptr)
      options.program = program;
    if (settings != nullptr)
      options.settings = ParseSettingLines(settings);
    if (logFile != nullptr)
      options.logFile = logFile;
    handle->server = new Server(options);
  }
  catch (const std::exception& error)
  {
    handle->error = error.what();
  }
  catch (...)
  {
    handle->error = "an unknown failure";
  }
  return handle;
}

// An empty string means that the launch succeeded.
const char* kestrolin_server_error(const kestrolin_server* handle)
{
  return handle == nullptr ? "no handle" : handle->error.c_str();
}

const char* kestrolin_server_pipe_directory(const kestrolin_server* handle)
{
  if (handle == nullptr || handle->server == nullptr)
    return "";
  return handle->server->PipeDirectory().c_str();
}

int kestrolin_set_server(kestrolin_client* handle, const kestrolin_server* server)
{
  return Run(handle, [&] {
    if (handle->client != nullptr)
      throw ClientError("the server is set before kestrolin_connect");
    Require(server, "server");
    // The handle of a failed launch has no server, so its launch message is passed on to the
    // client's handle.
    if (server->server == nullptr)
      throw ServerNotRunning("the server does not run: " + server->error);
    // Only the pipe names are taken over; the waits and the status request set on the client stay
    // as they were.
    const ConnectOptions pipes = server->server->Options();
    handle->options.pipeDirectory = pipes.pipeDirectory;
    handle->options.dataPipe = pipes.dataPipe;
    handle->options.resultPipe = pipes.resultPipe;
  });
}

void kestrolin_server_stop(kestrolin_server* handle)
{
  if (handle == nullptr)
    return;
  // Deleting a null server does nothing, so the handle of a failed launch is released the same
  // way.
  delete handle->server; // stops it; the destructor swallows what cannot be helped
  delete handle;
}
}
