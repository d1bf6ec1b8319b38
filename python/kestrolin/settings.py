"""Solver settings by keyword: the Python names mapped to the server's (those of its environment
variables and of the Configure command), and their values as the server's text."""

import numbers

# Keyword -> the server's name. SciPy's names (atol, maxiter) are taken beside the server's.
KEYWORDS = {
    "method": "SOLVER_TYPE",
    "tolerance": "SOLVER_TOLERANCE",
    "atol": "SOLVER_TOLERANCE",
    "rtol": "SOLVER_RELATIVE_TOLERANCE",
    "max_steps": "SOLVER_MAX_STEPS",
    "maxiter": "SOLVER_MAX_STEPS",
    "threads": "SOLVER_THREADS",
    "preconditioner": "PRECONDITIONER_TYPE",
    "level": "PRECONDITIONER_LEVEL",
    "threshold": "PRECONDITIONER_THRESHOLD",
    "block_size": "PRECONDITIONER_BLOCK_SIZE",
    "restart": "SOLVER_RESTART",
    "stagnation_steps": "SOLVER_STAGNATION_STEPS",
    "divergence_factor": "SOLVER_DIVERGENCE_FACTOR",
    "petsc_options_file": "PETSC_OPTIONS_FILE",
}

# The methods (SOLVER_TYPE) and preconditioners (PRECONDITIONER_TYPE) by name, as the server
# takes them; the numbers work as well.
METHODS = ("cg", "cholesky", "ldlt", "bicg", "lu", "pivoting-lu", "pivoting-ldlt", "gmres",
           "petsc")
PRECONDITIONERS = ("none", "jacobi", "ic", "ildlt", "ilu", "sai", "amg")


def _text(name, value):
    """The value as the server reads it: integers in decimal, reals in full precision, names
    as given."""
    if isinstance(value, bool):
        raise TypeError("%s takes a number or a name, not %r" % (name, value))
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    if isinstance(value, str):
        if "\n" in value or "\r" in value or "\0" in value:
            raise ValueError("the value of %s holds a line break or NUL: %r" % (name, value))
        return value.strip()
    raise TypeError("%s takes a number or a name, not %s" % (name, type(value).__name__))


def server_settings(settings):
    """{server name: text} of keyword settings: the keywords of KEYWORDS, or the server's own
    names in capitals (SOLVER_TYPE=...), passed on as they are for the server to judge. None
    leaves a setting out. TypeError for an unknown keyword or two naming one setting."""
    chosen = {}
    for keyword, value in settings.items():
        if value is None:
            continue
        if keyword in KEYWORDS:
            name = KEYWORDS[keyword]
        elif keyword.isupper():
            name = keyword
        else:
            raise TypeError("unknown setting %r; the settings are %s, or the server's own names "
                            "in capitals (SOLVER_TYPE, ...)"
                            % (keyword, ", ".join(sorted(KEYWORDS))))
        if name in chosen:
            raise TypeError("two settings name %s" % name)
        chosen[name] = _text(keyword, value)
    return chosen


def configure_text(settings):
    """The Configure command's text: one NAME=VALUE a line."""
    return "".join("%s=%s\n" % item for item in settings.items())
