"""The status record the server answers to the Status command (64 bytes, little-endian)."""

from dataclasses import dataclass, replace

import numpy as np

STATUS_VERSION = 1
STATUS_BYTES = 64

VALID = 0
NOT_CONVERGED = 1
BREAKDOWN = 2
INACCURATE = 3
REFUSED = 4
NO_SOLVE = 5
STALE = 6

OUTCOME_NAMES = {
    VALID: "valid",
    NOT_CONVERGED: "not converged",
    BREAKDOWN: "breakdown",
    INACCURATE: "inaccurate",
    REFUSED: "refused",
    NO_SOLVE: "no solve",
    STALE: "stale",
}

_RECORD = np.dtype([
    ("version", "<i4"),
    ("outcome", "<i4"),
    ("steps", "<i4"),
    ("reason", "<i4"),
    ("residual_norm", "<f8"),
    ("right_hand_side_norm", "<f8"),
    ("backward_error", "<f8"),
    ("build_seconds", "<f8"),
    ("solve_seconds", "<f8"),
    ("peak_memory", "<u8"),
])
assert _RECORD.itemsize == STATUS_BYTES


@dataclass(frozen=True)
class Status:
    """The outcome and figures of one solve, the server's own judgement of the answer: `outcome`
    is one of OUTCOME_NAMES (`valid` only when the answer may be trusted), the norms are over
    the free equations of the system with the fixed equations eliminated."""

    outcome: int
    steps: int
    residual_norm: float
    right_hand_side_norm: float
    backward_error: float
    build_seconds: float
    solve_seconds: float
    peak_memory: int
    # PETSc's KSP converged reason for the distributed solver (SOLVER_TYPE 9); 0 for the others.
    reason: int = 0
    # The server's notes of the build and solve ("[Warning]" and "[Error]" lines), asked for
    # when the outcome is not valid; empty otherwise.
    reason_text: str = ""

    @property
    def valid(self):
        return self.outcome == VALID

    @property
    def outcome_name(self):
        return OUTCOME_NAMES.get(self.outcome, "unknown (%d)" % self.outcome)

    def with_reason_text(self, text):
        """This status with the server's notes."""
        return replace(self, reason_text=text)

    def __str__(self):
        return ("%s after %d steps, ||b-A*x|| = %g, ||b|| = %g, backward error %g"
                % (self.outcome_name, self.steps, self.residual_norm,
                   self.right_hand_side_norm, self.backward_error))


def decode_status(record):
    """The Status in a 64-byte record; None when its version is not one this code reads."""
    fields = np.frombuffer(bytes(record), dtype=_RECORD, count=1)[0]
    if int(fields["version"]) != STATUS_VERSION:
        return None
    return Status(
        outcome=int(fields["outcome"]),
        steps=int(fields["steps"]),
        residual_norm=float(fields["residual_norm"]),
        right_hand_side_norm=float(fields["right_hand_side_norm"]),
        backward_error=float(fields["backward_error"]),
        build_seconds=float(fields["build_seconds"]),
        solve_seconds=float(fields["solve_seconds"]),
        reason=int(fields["reason"]),
        peak_memory=int(fields["peak_memory"]),
    )
