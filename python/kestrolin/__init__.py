"""A client of the Kestrolin sparse solver server: sends a sparse system over the server's
socket or FIFOs, builds the solver, solves and reads the solution and the status of the solve."""

from .client import (
    Client,
    InvalidSolution,
    KestrolinError,
    ProtocolError,
    ServerBusy,
    ServerNotRunning,
    Timeout,
    solve,
)
from .encoding import encode_rows
from .status import OUTCOME_NAMES, Status

__all__ = [
    "Client",
    "InvalidSolution",
    "KestrolinError",
    "OUTCOME_NAMES",
    "ProtocolError",
    "ServerBusy",
    "ServerNotRunning",
    "Status",
    "Timeout",
    "encode_rows",
    "solve",
]
