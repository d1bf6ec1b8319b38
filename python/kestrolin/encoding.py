"""The bytes of the commands of the wire protocol: a one-byte code, then int32, float64 and
one-byte flag fields, all little-endian; row and column numbers 1-based."""

import numpy as np

STOP = 0
SET_SIZE = 1
SET_ROW = 2
SET_SOLUTION = 3
SET_RIGHT_HAND_SIDE = 4
SET_FIXED_EQUATIONS = 5
BUILD_SOLVER = 6
SOLVE = 7
STATUS = 8
CONFIGURE = 9
REASON = 10
MESSAGES = 11
PROGRESS = 12

# The frames that start every answer once Messages is on.
ANSWER_FOLLOWS = 0
SESSION_ENDED = 1   # then int32 L and L bytes: the server's "[Error]" line
PROGRESS_FRAME = 2  # then int32 step and float64 residual

CONFIGURE_TEXT_LIMIT = 65536  # bytes of text a Configure may carry
CONFIGURE_ACCEPTED = 0
CONFIGURE_REFUSED = 1

ROW_HEADER_BYTES = 9  # code, int32 row, int32 entry count
ENTRY_BYTES = 12      # int32 column, float64 value

INT32_MAX = 2**31 - 1


def encode_set_size(n):
    return bytes([SET_SIZE]) + np.array([n], dtype="<i4").tobytes()


def encode_configure(text):
    """Configure: the code, the length of the UTF-8 text, the text."""
    data = text.encode("utf-8")
    if len(data) > CONFIGURE_TEXT_LIMIT:
        raise ValueError("the settings take %d bytes, more than the %d a session may set at once"
                         % (len(data), CONFIGURE_TEXT_LIMIT))
    return bytes([CONFIGURE]) + np.array([len(data)], dtype="<i4").tobytes() + data


def encode_progress(every):
    """Progress: the code and the step interval (0: off)."""
    return bytes([PROGRESS]) + np.array([every], dtype="<i4").tobytes()


def encode_vector(code, values):
    """SetSolution or SetRightHandSide: the code, then the values as float64."""
    return bytes([code]) + np.ascontiguousarray(values, dtype="<f8").tobytes()


def encode_fixed(mask):
    return bytes([SET_FIXED_EQUATIONS]) + np.asarray(mask, dtype=bool).astype(np.uint8).tobytes()


def _unaligned(buffer, dtype):
    """Every byte offset of `buffer` as the start of a `dtype` value (overlapping, unaligned)."""
    dtype = np.dtype(dtype)
    count = max(buffer.size - dtype.itemsize + 1, 0)
    return np.ndarray((count,), dtype=dtype, buffer=buffer, strides=(1,))


def _per_entry(row_values, indptr, counts):
    """row_values[i] for every entry of row i (as numpy.repeat, faster for short rows): the
    differences of consecutive non-empty rows' values, placed at their first entries, summed."""
    filled = np.flatnonzero(counts)
    steps = np.zeros(int(indptr[-1]), dtype=np.int64)
    steps[indptr[filled]] = np.diff(row_values[filled], prepend=0)
    return np.cumsum(steps, out=steps)


# Rows encoded per piece by row_pieces: a few megabytes, so the temporaries stay small.
PIECE_ROWS = 1 << 16


def _integers(values, what):
    """`values` as an integer array (an empty one of any type is taken as int64); ValueError for
    any other numbers, Python integers beyond int64 included, before any arithmetic on them."""
    array = np.asarray(values)
    if array.size == 0:
        return array.astype(np.int64)
    if array.dtype.kind not in "iu":
        raise ValueError("%s must be integers, not %s" % (what, array.dtype))
    if array.dtype.kind == "u" and array.max() > np.uint64(np.iinfo(np.int64).max):
        raise ValueError("%s holds a value beyond int64" % what)
    return array


def check_csr(indptr, indices, data):
    """The arrays as int64 indptr, integer indices and float64 data; ValueError when they do not
    form a compressed-row matrix."""
    indptr = _integers(indptr, "indptr").astype(np.int64)
    indices = _integers(indices, "indices")
    data = np.asarray(data, dtype="<f8")
    if indptr.ndim != 1 or indptr.size < 1 or indptr[0] != 0 or np.any(np.diff(indptr) < 0) \
            or indices.size < indptr[-1] or data.size < indptr[-1]:
        raise ValueError("not a compressed-row matrix: indptr must start at 0 and not decrease, "
                         "and indices and data must hold indptr[-1] entries")
    return indptr, indices, data


def encode_rows(indptr, indices, data, first_row=0):
    """The SetRow commands of a CSR matrix (0-based indptr and indices, as SciPy keeps them), in
    row order, as one uint8 array: per row the code, the row number (first_row + 1 for the first),
    the entry count, the columns (1-based int32) and the values (float64). Each field goes to its
    byte offsets in one vectorised store, so no Python loop runs over the rows."""
    indptr, indices, data = check_csr(indptr, indices, data)
    n = indptr.size - 1
    nnz = int(indptr[-1])
    out = np.empty(ROW_HEADER_BYTES * n + ENTRY_BYTES * nnz, dtype=np.uint8)
    if n == 0:
        return out
    rows = np.arange(n, dtype=np.int64)
    counts = np.diff(indptr)
    # byte offset of each row's command: 9 per earlier row, 12 per earlier entry
    starts = ROW_HEADER_BYTES * rows + ENTRY_BYTES * indptr[:-1]
    out[starts] = SET_ROW
    int32s = _unaligned(out, "<i4")
    int32s[starts + 1] = rows + (first_row + 1)
    int32s[starts + 5] = counts
    if nnz > 0:
        # entry k of row i: its column at 9(i+1) + 8 indptr[i] + 4k, its value at
        # 9(i+1) + 4 indptr[i+1] + 8k
        row_base = ROW_HEADER_BYTES * (rows + 1)
        four_k = 4 * np.arange(nnz, dtype=np.int64)
        column_at = _per_entry(row_base + 8 * indptr[:-1], indptr, counts)
        column_at += four_k
        int32s[column_at] = indices[:nnz] + 1
        value_at = _per_entry(row_base + 4 * indptr[1:], indptr, counts)
        value_at += four_k
        value_at += four_k
        _unaligned(out, "<f8")[value_at] = data[:nnz]
    return out


def row_pieces(indptr, indices, data, piece_rows=PIECE_ROWS):
    """The bytes of encode_rows for the whole matrix, in pieces of piece_rows rows."""
    indptr, indices, data = check_csr(indptr, indices, data)
    n = indptr.size - 1
    for first in range(0, n, piece_rows):
        end = min(n, first + piece_rows)
        begin, finish = indptr[first], indptr[end]
        yield encode_rows(indptr[first:end + 1] - begin, indices[begin:finish],
                          data[begin:finish], first_row=first)
