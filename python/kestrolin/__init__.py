"""Kestrolin from Python: solves sparse linear systems A x = b through a Kestrolin solver server.

    import kestrolin
    x = kestrolin.solve(A, b)                          # A: scipy.sparse, or (indptr, indices, data)
    x, status = kestrolin.solve(A, b, method="cholesky", fixed=[0, 5], values=[0.0, 1.0],
                                full_output=True)

Where the server comes from
    kestrolin.solve uses the server of the default pipe directory ($KESTROLIN_PIPE_DIR, else
    /tmp/kestrolin-<uid>) when one is there; otherwise it starts a private server for the call
    and stops it afterwards. A program that solves many systems starts its own server once:

        with kestrolin.launch(log="solver.log") as server:   # Kestrolin --serve, private pipes
            x = server.solve(A, b, method="lu")
            with server.client() as client:                  # a session: build once, solve often
                client.configure(method="cg", preconditioner="amg", rtol=1e-8)
                client.set_system(A); client.set_fixed(mask, values); client.build()
                for b in loads:
                    x = client.solve(b)

    The server program is `program=`, else $KESTROLIN_SERVER, else the one installed with this
    package by `cmake --install` (<prefix>/bin/Kestrolin), else Kestrolin on PATH. A launched
    server is stopped (SIGTERM, then SIGKILL) and its directory removed when its with-block ends,
    on an exception too, and at the latest when the interpreter exits. Client(pipe_directory=...)
    connects to a server started by other means (`Kestrolin` for one session, `Kestrolin --serve`
    for one session after another).

Choosing a method (method=, the server's SOLVER_TYPE)
    "cholesky"       symmetric positive definite, direct (the usual choice up to a few million
                     unknowns in 2D, less in 3D); "ldlt" the same without square roots
    "pivoting-ldlt"  symmetric indefinite (saddle points, constraints), direct
    "lu"             unsymmetric, direct without pivoting; "pivoting-lu" with pivoting, for
                     matrices with small or zero diagonal entries
    "cg"             symmetric positive definite, iterative (the default, with the "jacobi"
                     preconditioner); with preconditioner="amg" the method for large elliptic
                     problems (diffusion, pressure, elasticity), "ic" incomplete Cholesky
    "bicg", "gmres"  unsymmetric, iterative; preconditioner "ilu", "sai", "amg" or "jacobi"
    "petsc"          PETSc across MPI ranks (a server built with PETSc, under mpirun)
    Cholesky and LDL^T refuse an unsymmetric matrix (outcome "refused", the reason in
    status.reason_text): configure "lu" and build again in the same session.

What the tolerance means
    Every figure is over the free equations: the fixed equations are eliminated (their
    prescribed values hold exactly, their couplings move to the right-hand side). An iterative
    method's answer is valid when its true residual meets
        ||b - A x||_2 <= max(tolerance, rtol * ||b||_2)
    tolerance (atol) is absolute (default 1e-5: scale it to your b), rtol relative (default 0).
    A direct method's answer is valid when its backward error
    ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf) is at most 1e-8 (1e-12 for the pivoting
    ones). Other settings: max_steps, threads ("auto": the CPUs this process may use),
    preconditioner, level, threshold, block_size, restart, stagnation_steps, divergence_factor
    (Client.configure); the server's own names (SOLVER_TYPE=...) work as well.

Outcomes (status.outcome_name; anything but "valid" raises InvalidSolution unless
accept_invalid=True)
    valid           the answer may be trusted
    not converged   an iterative method ended short of the tolerance (step limit, stagnation,
                    divergence)
    breakdown       an iterative method broke down, met a NaN or cannot apply its preconditioner
    inaccurate      a direct method's backward error is too large (a singular matrix, a pivot it
                    cannot handle)
    refused         the method does not take this matrix (Cholesky an unsymmetric one)
    no solve        no solve yet in the session
    stale           the matrix or the fixed equations changed after the build: build again
    status.reason_text holds the server's words on why, status.reason PETSc's converged reason.

Input
    The matrix goes as compressed rows: each row's columns sorted, duplicate entries summed,
    entries of value zero kept. Complex values, NaN or infinite values, a matrix that is not
    square, indices outside it and vectors of the wrong size are refused (ValueError,
    TypeError) before anything is sent, so a refused call never ends a session.

Errors (all KestrolinError): ServerNotRunning (ServerBusy: another client has the session;
LaunchFailed: a server could not be started), Timeout (the client then closes the session and
the server stops its work), ProtocolError (the server ended the session with an error: its
"[Error]" line is in .server_line), ConfigurationRefused (.reason), InvalidSolution (.status,
.x). The wire protocol is docs/protocol.md of the Kestrolin sources."""

from ._version import __version__
from .client import Client
from .connection import default_pipe_directory
from .encoding import encode_rows
from .errors import (ConfigurationRefused, InvalidSolution, KestrolinError, ProtocolError,
                     ServerBusy, ServerNotRunning, Timeout)
from .launched_server import LaunchFailed, Server, find_program, launch
from .settings import METHODS, PRECONDITIONERS
from .one_call import solve
from .status import OUTCOME_NAMES, Status

__all__ = [
    "Client",
    "ConfigurationRefused",
    "InvalidSolution",
    "KestrolinError",
    "LaunchFailed",
    "METHODS",
    "OUTCOME_NAMES",
    "PRECONDITIONERS",
    "ProtocolError",
    "Server",
    "ServerBusy",
    "ServerNotRunning",
    "Status",
    "Timeout",
    "__version__",
    "default_pipe_directory",
    "encode_rows",
    "find_program",
    "launch",
    "solve",
]
