"""The one-call solve: x of A x = b, as scipy.sparse.linalg.spsolve returns it, from the server
named, the one running in the default pipe directory, or a private one started for the call."""

import numpy as np

from . import settings as setting_names, system
from .client import Client
from .connection import (DATA_PIPE, RESULT_PIPE, default_pipe_directory, pipe_path,
                         server_present)
from .launched_server import launch as launch_server


def _private_server_wanted(server, pipe_directory, data_pipe, launch):
    if server is not None or pipe_directory is not None or launch is False:
        return False
    return launch is True or not server_present(pipe_path(default_pipe_directory(), data_pipe))


def solve(A, b, fixed=None, values=None, initial_guess=None, accept_invalid=False,
          full_output=False, progress=None, every=1, server=None, pipe_directory=None,
          launch=None, program=None, log=None, timeout=60.0, wait=2.0, data_pipe=DATA_PIPE,
          result_pipe=RESULT_PIPE, **settings):
    """Solves A x = b in one session and returns x (float64, like spsolve), or (x, status)
    with full_output=True.

    A: a scipy.sparse matrix or 0-based CSR arrays (indptr, indices, data); duplicates are
    summed, zeros kept. b: n values. `fixed` and `values`: prescribed values of equations, as
    Client.set_fixed takes them (x[fixed] = values exactly, their couplings moved to the
    right-hand side); `initial_guess` for an iterative method.

    Settings for this solve, as Client.configure takes them: method ("cholesky", "lu", "cg",
    ...), tolerance (absolute, on ||b - A x|| over the free equations), rtol (relative to ||b||),
    max_steps, threads, preconditioner, ...

    The server: `server` (a kestrolin.launch() Server) or `pipe_directory` when given; else the
    server of the default pipe directory ($KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>) when
    one is there; else a private server started for this call and stopped after it (`program`
    and `log` as kestrolin.launch takes them). launch=True always starts a private one,
    launch=False never does.

    Raises InvalidSolution (with .status and .x) for an answer the server does not call valid,
    unless accept_invalid; `progress(step, residual)` as Client.solve takes it. Input it refuses
    (ValueError, TypeError: a complex or non-square matrix, NaN, a b of the wrong size) is
    refused before any server is asked."""
    chosen = setting_names.server_settings(settings)
    n, indptr, indices, data = system.canonical_matrix(A)
    b = system.real_vector(b, n, "b")
    if initial_guess is not None:
        initial_guess = system.real_vector(initial_guess, n, "the initial guess")
    if fixed is not None:
        system.fixed_equations(fixed, 0.0 if values is None else values, n, np.zeros(n))
    work = (chosen, n, indptr, indices, data, b, fixed, values, initial_guess, accept_invalid,
            full_output, progress, every)
    if _private_server_wanted(server, pipe_directory, data_pipe, launch):
        with launch_server(program=program, log=log) as private:
            return _session(Client(server=private, timeout=timeout, wait=wait), *work)
    return _session(Client(server=server, pipe_directory=pipe_directory, data_pipe=data_pipe,
                           result_pipe=result_pipe, timeout=timeout, wait=wait), *work)


def _session(client, chosen, n, indptr, indices, data, b, fixed, values, initial_guess,
             accept_invalid, full_output, progress, every):
    with client:
        if chosen:
            client.configure(**chosen)
        client._send_system(n, indptr, indices, data)
        if fixed is not None:
            client.set_fixed(fixed, 0.0 if values is None else values)
        if initial_guess is not None:
            client.set_initial_guess(initial_guess)
        client.build()
        x = client.solve(b, accept_invalid=accept_invalid, progress=progress, every=every)
        return (x, client.status) if full_output else x
