"""The exceptions of the client. Every failure of a session is a KestrolinError; input the client
refuses before anything is sent is a ValueError or TypeError, and leaves the session as it was."""


class KestrolinError(Exception):
    """Any failure of the client."""


class ServerNotRunning(KestrolinError):
    """No server serves the pipes, or the server ended during the session without telling why."""


class ServerBusy(ServerNotRunning):
    """Another client held the server's session (its client lock) for the whole wait."""


class Timeout(KestrolinError):
    """The server took no data within the timeout, or its answer was not complete by then. The
    client has then closed its ends of the session, so the server stops the work."""


class ProtocolError(KestrolinError):
    """The server ended the session with an error (`server_line` holds its "[Error]" line), its
    answer is not one this client reads, or a call came out of order (`server_line` is None)."""

    def __init__(self, message, server_line=None):
        super().__init__(message)
        self.server_line = server_line


class ConfigurationRefused(KestrolinError, ValueError):
    """The server refused the settings of a Client.configure call (`reason` tells why); the
    session goes on with the settings it had."""

    def __init__(self, reason):
        super().__init__("the server refused the settings: %s" % reason)
        self.reason = reason


class InvalidSolution(KestrolinError):
    """The solve's outcome is not valid: `status` tells why (its `reason_text` holds the server's
    notes of the build and solve) and `x` holds the answer sent."""

    def __init__(self, status, x):
        message = "the solution is not valid: %s" % (status,)
        if status.reason_text:
            message += "; the server says: " + status.reason_text.strip().replace("\n", " ")
        super().__init__(message)
        self.status = status
        self.x = x
