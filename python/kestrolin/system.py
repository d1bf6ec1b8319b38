"""The system as the client sends it, checked and made canonical before any byte goes out: so a
call the client refuses never ends a session.

A matrix becomes compressed rows with each row's columns in increasing order and duplicate
entries summed (in their order of appearance, as SciPy's sum_duplicates and the C++ client sum
them); entries whose value is zero stay, as entries of the pattern. Complex values, values that
are not finite, indices outside the matrix and vectors of the wrong size are refused with a
ValueError or TypeError."""

import numpy as np

from . import encoding


def _refuse_complex(values, what):
    if np.iscomplexobj(values):
        raise TypeError(
            "%s is complex (%s): Kestrolin solves real systems only; a complex system "
            "(A_re + i A_im)(x_re + i x_im) = b_re + i b_im can be solved as the real one "
            "[[A_re, -A_im], [A_im, A_re]] [x_re; x_im] = [b_re; b_im]"
            % (what, np.asarray(values).dtype))


def _csr_arrays(matrix):
    """(n, indptr, indices, data) of a scipy.sparse matrix or of 0-based CSR arrays, the data
    not yet converted."""
    if isinstance(matrix, tuple) and len(matrix) == 3:
        indptr, indices, data = (np.asarray(part) for part in matrix)
        return indptr.size - 1, indptr, indices, data
    if hasattr(matrix, "tocsr") and hasattr(matrix, "shape"):
        if len(matrix.shape) != 2 or matrix.shape[0] != matrix.shape[1]:
            raise ValueError("the matrix must be square, not of shape %s" % (matrix.shape,))
        _refuse_complex(np.empty(0, dtype=matrix.dtype), "the matrix")
        csr = matrix.tocsr()
        return matrix.shape[0], csr.indptr, csr.indices, csr.data
    raise TypeError("the matrix is a scipy.sparse matrix or 0-based compressed-row arrays "
                    "(indptr, indices, data), not %s" % type(matrix).__name__)


def _first_bad_entry(indptr, indices, bad):
    k = int(np.flatnonzero(bad)[0])
    row = int(np.searchsorted(indptr, k, side="right")) - 1
    return row, int(indices[k])


def _is_canonical(indptr, indices):
    """Whether every row's columns strictly increase: each place where a column does not
    exceed the one before it must be the start of a row."""
    nnz = indices.size
    if nnz < 2:
        return True
    falls = np.flatnonzero(indices[1:] <= indices[:-1]) + 1
    if falls.size == 0:
        return True
    row_start = np.zeros(nnz, dtype=bool)
    starts = indptr[1:-1]
    row_start[starts[starts < nnz]] = True
    return bool(row_start[falls].all())


def _merge_rows(n, indptr, indices, data):
    """Sorts each row by column and sums duplicates (stable: in their order of appearance)."""
    rows = np.repeat(np.arange(n, dtype=np.int64), np.diff(indptr))
    keys = rows * max(n, 1) + indices.astype(np.int64)
    order = np.argsort(keys, kind="stable")
    keys, data = keys[order], data[order]
    first = np.ones(keys.size, dtype=bool)
    first[1:] = keys[1:] != keys[:-1]
    starts = np.flatnonzero(first)
    summed = np.add.reduceat(data, starts) if starts.size else data[:0]
    keys = keys[starts]
    merged_rows = keys // max(n, 1)
    merged_indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(np.bincount(merged_rows, minlength=n), out=merged_indptr[1:])
    return merged_indptr, (keys - merged_rows * max(n, 1)).astype(np.int32), summed


def canonical_matrix(matrix):
    """(n, indptr, indices, data): the matrix as canonical 0-based compressed rows of float64,
    or ValueError/TypeError naming what is wrong with it."""
    n, indptr, indices, data = _csr_arrays(matrix)
    _refuse_complex(data, "the matrix")
    if n < 0 or n > encoding.INT32_MAX:
        raise ValueError("the equation count must fit an int32, not %d" % n)
    indptr, indices, data = encoding.check_csr(indptr, indices, data)
    nnz = int(indptr[-1])
    indices, data = indices[:nnz], data[:nnz]
    outside = (indices < 0) | (indices >= n)
    if outside.any():
        row, column = _first_bad_entry(indptr, indices, outside)
        raise ValueError("a column index lies outside 0 .. %d: %d in row %d"
                         % (n - 1, column, row))
    finite = np.isfinite(data)
    if not finite.all():
        row, column = _first_bad_entry(indptr, indices, ~finite)
        raise ValueError("the matrix holds %d values that are not finite, the first %r at row "
                         "%d, column %d" % (int(data.size - finite.sum()),
                                            float(data[~finite][0]), row, column))
    if not _is_canonical(indptr, indices):
        indptr, indices, data = _merge_rows(n, indptr, indices, data)
    return n, indptr, indices, data


def real_vector(values, n, what):
    """`values` as a 1-D float64 array of n finite values (a column of n taken as well)."""
    _refuse_complex(values, what)
    array = np.asarray(values)
    if array.ndim > 2 or (array.ndim == 2 and 1 not in array.shape):
        raise ValueError("%s must be a vector of %d values, not an array of shape %s"
                         % (what, n, array.shape))
    try:
        array = np.asarray(array, dtype=np.float64).ravel()
    except (TypeError, ValueError) as error:
        raise TypeError("%s must hold real numbers: %s" % (what, error)) from None
    if array.size != n:
        raise ValueError("%s must have %d entries, not %d" % (what, n, array.size))
    bad = ~np.isfinite(array)
    if bad.any():
        raise ValueError("%s holds %d values that are not finite, the first %r at equation %d"
                         % (what, int(bad.sum()), float(array[bad][0]), int(np.flatnonzero(bad)[0])))
    return array


def fixed_equations(fixed, values, n, solution):
    """(mask, solution): the boolean mask of the fixed equations and a copy of `solution` with
    their prescribed values. `fixed` is a boolean mask of n or 0-based indices; `values` one
    value, one per index (the last of a repeated index wins, as in an assignment), or, with a
    mask, n values of which those of the fixed equations count."""
    fixed = np.asarray(fixed)
    mask = np.zeros(n, dtype=bool)
    solution = solution.copy()
    _refuse_complex(values, "the prescribed values")
    values = np.asarray(values)
    if fixed.dtype == bool:
        if fixed.shape != (n,):
            raise ValueError("the fixed mask must have %d entries, not shape %s"
                             % (n, fixed.shape))
        mask[:] = fixed
        if values.ndim == 0:
            chosen = np.full(int(mask.sum()), values)
        elif values.shape == (n,):
            chosen = values[mask]
        else:
            raise ValueError("with a mask, the prescribed values are one value or %d, not "
                             "shape %s" % (n, values.shape))
        chosen = real_vector(chosen, chosen.size, "the prescribed values")
        solution[mask] = chosen
        return mask, solution
    if fixed.size == 0:
        fixed = fixed.astype(np.int64)
    if fixed.dtype.kind not in "iu" or fixed.ndim > 1:
        raise ValueError("fixed must be a boolean mask or a list of 0-based equation indices, "
                         "not an array of %s" % fixed.dtype)
    if fixed.size and (fixed.min() < 0 or fixed.max() >= n):
        raise ValueError("a fixed index lies outside 0 .. %d" % (n - 1))
    indices = fixed.astype(np.int64).ravel()
    if values.ndim == 0:
        chosen = np.full(indices.size, values)
    elif values.ndim == 1 and values.size == indices.size:
        chosen = values
    else:
        raise ValueError("one prescribed value, or one per fixed index (%d), is needed, not %d"
                         % (indices.size, values.size))
    solution[indices] = real_vector(chosen, indices.size, "the prescribed values")
    mask[indices] = True
    return mask, solution
