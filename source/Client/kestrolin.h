#ifndef KESTROLIN_CLIENT_H
#define KESTROLIN_CLIENT_H

/* The C interface of the Kestrolin client library (the C++ client of Client.h: the client lock,
 * the socket or the FIFOs, bounded waits, a launched server). Every call on a client but
 * kestrolin_create, kestrolin_destroy, kestrolin_last_error and kestrolin_last_reason returns
 * KESTROLIN_OK (0) or an error code below; kestrolin_last_error then gives the message. Indices of kestrolin_set_system are 0- or 1-based
 * as the `base` argument says. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kestrolin_client kestrolin_client;

enum
{
  KESTROLIN_OK = 0,
  KESTROLIN_ERROR = 1,              /* a bad argument, a call out of order, any other failure */
  KESTROLIN_SERVER_NOT_RUNNING = 2, /* no server served the pipes within the wait */
  KESTROLIN_TIMEOUT = 3,            /* the server stayed silent for the whole time-out */
  KESTROLIN_SERVER_GONE = 4,        /* the server ended during the session */
  KESTROLIN_INVALID_SOLUTION = 5,   /* the solve's outcome is not valid (x is written anyway) */
  KESTROLIN_SERVER_BUSY = 6,        /* another client held the server's session for the wait */
  KESTROLIN_CONFIGURATION_REFUSED = 7 /* the server refused the settings (the session goes on) */
};

/* Outcomes of kestrolin_status.outcome. */
enum
{
  KESTROLIN_VALID = 0,
  KESTROLIN_NOT_CONVERGED = 1,
  KESTROLIN_BREAKDOWN = 2,
  KESTROLIN_INACCURATE = 3,
  KESTROLIN_REFUSED = 4,
  KESTROLIN_NO_SOLVE = 5,
  KESTROLIN_STALE = 6 /* the matrix changed after kestrolin_build: the answer is of the old one */
};

typedef struct kestrolin_status
{
  int outcome;
  int steps;
  double residual_norm;       /* ||b - A x||_2 of the solved system */
  double right_hand_side_norm;
  double backward_error;
  double build_seconds;
  double solve_seconds;
  unsigned long long peak_memory; /* bytes */
} kestrolin_status;

/* A handle with the default settings, not yet connected; NULL when out of memory. */
kestrolin_client* kestrolin_create(void);
/* Pipe directory and names (NULL or "" keeps the default). Before kestrolin_connect. */
int kestrolin_set_pipes(kestrolin_client* client, const char* directory, const char* data_pipe,
                        const char* result_pipe);
/* Seconds to wait for the server at connection (default 2: for a server that is starting, and for
 * another client's session to end), and the time-out once connected (default 60): a deadline for
 * each whole answer, and the longest the server may take no data while a system is sent. Both
 * finite and at most 1e6; the time-out above 0. Others are refused with KESTROLIN_ERROR. */
int kestrolin_set_waits(kestrolin_client* client, double wait, double timeout);
/* Whether every solve asks for its status (default 1). */
int kestrolin_set_status_request(kestrolin_client* client, int on);
int kestrolin_connect(kestrolin_client* client);
/* An n x n system in compressed rows: row_start[0..n], columns and values of
 * row_start[n] - row_start[0] entries. Duplicates summed. Row starts below `base` or that decrease
 * are refused (KESTROLIN_ERROR), as are indices outside the system. */
int kestrolin_set_system(kestrolin_client* client, int n, const int* row_start, const int* columns,
                         const double* values, int base);
/* n flags (non-zero: fixed) and n values: the fixed values and the initial guess. */
int kestrolin_set_fixed(kestrolin_client* client, const unsigned char* fixed,
                        const double* values);
int kestrolin_build(kestrolin_client* client);
/* Solves into x (n values). KESTROLIN_INVALID_SOLUTION when the status is not valid. */
int kestrolin_solve(kestrolin_client* client, const double* b, double* x);
/* The status of the last solve. */
int kestrolin_status_of_last_solve(const kestrolin_client* client, kestrolin_status* status);
int kestrolin_stop(kestrolin_client* client);
/* Stops the session when still connected and frees the handle; NULL is allowed. */
void kestrolin_destroy(kestrolin_client* client);
/* The message of the last failed call on this handle ("" when none). A session that the server
 * ended with an error gives KESTROLIN_SERVER_GONE and, as the message, the server's "[Error]"
 * line. */
const char* kestrolin_last_error(const kestrolin_client* client);

/* Solver settings for the rest of the session, from the next kestrolin_build on: lines
 * NAME=VALUE by the names of the server's environment variables, e.g. "SOLVER_TYPE=lu\n".
 * KESTROLIN_CONFIGURATION_REFUSED when the server refuses them (kestrolin_last_error gives its
 * reason); it keeps the settings it had. */
int kestrolin_configure(kestrolin_client* client, const char* settings);
/* The server's notes of the last build and solve when that solve was not valid ("" otherwise):
 * its [Warning] and [Error] lines, one a line. */
const char* kestrolin_last_reason(const kestrolin_client* client);

/* Receives the progress of an iterative solve within kestrolin_solve: the step as the server's
 * log counts it and the residual norm of the method's recurrence. */
typedef void (*kestrolin_progress_function)(int step, double residual, void* user_data);
/* Has every iterative solve of the session call `function` with `user_data` after every `every`
 * steps; every = 0 or a NULL function turns it off. After kestrolin_connect. */
int kestrolin_set_progress(kestrolin_client* client, int every,
                           kestrolin_progress_function function, void* user_data);

/* A private server: started with --serve in a fresh pipe directory of mode 0700, serving one
 * client after another until kestrolin_server_stop. */
typedef struct kestrolin_server kestrolin_server;
/* Starts the server program `program` (NULL or "": $KESTROLIN_SERVER, else the installed
 * server, else Kestrolin on PATH) with `settings` added to its environment (lines NAME=VALUE, NULL
 * for none; SOLVER_THREADS=auto unless given there or in the environment), its log appended to
 * `log_file` (NULL or "": a file in its pipe directory), and waits until it offers its pipes.
 * NULL only when out of memory; kestrolin_server_error tells whether it runs. */
kestrolin_server* kestrolin_launch(const char* program, const char* settings,
                                   const char* log_file);
/* "" when the server runs; else why it does not (then only kestrolin_server_stop is left). */
const char* kestrolin_server_error(const kestrolin_server* server);
/* The server's pipe directory ("" when it does not run). */
const char* kestrolin_server_pipe_directory(const kestrolin_server* server);
/* Before kestrolin_connect: the pipes of this server. */
int kestrolin_set_server(kestrolin_client* client, const kestrolin_server* server);
/* SIGTERM, a bounded wait for the server to end, then SIGKILL; removes its pipe directory and
 * frees the handle. NULL is allowed. */
void kestrolin_server_stop(kestrolin_server* server);

#ifdef __cplusplus
}
#endif

#endif
