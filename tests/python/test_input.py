"""The system as the client sends it: rows sorted, duplicate entries summed, zeros kept, and
everything checked before a byte goes out, so that a call the client refuses never ends a
session."""

import numpy as np
import pytest
import scipy.sparse as sparse

import kestrolin

from harness import BOUND

# A 3 x 3 matrix written with the faults a caller's assembly leaves: row 0 has column 2 twice
# (1 + 2), its columns out of order and an explicit zero at column 1; row 1 is empty; row 2
# comes as columns 1, 0.
INDPTR = np.array([0, 4, 4, 6])
INDICES = np.array([2, 0, 2, 1, 1, 0])
DATA = np.array([1.0, 5.0, 2.0, 0.0, -1.0, 7.0])


def canonical_rows():
    """The bytes of SetSize 3 and the canonical rows of the matrix above."""
    def row(number, columns, values):
        return (bytes([2]) + np.array([number, len(columns)], dtype="<i4").tobytes()
                + np.array(columns, dtype="<i4").tobytes() + np.array(values, dtype="<f8").tobytes())
    return (bytes([1]) + np.array([3], dtype="<i4").tobytes()
            + row(1, [1, 2, 3], [5.0, 0.0, 3.0]) + row(2, [], []) + row(3, [1, 2], [7.0, -1.0]))


@pytest.mark.parametrize("form", ["CSR arrays", "scipy CSR", "scipy COO", "scipy CSC"])
def test_rows_go_sorted_with_duplicates_summed_and_zeros_kept(pipe_directory, stand_in, form):
    if form == "CSR arrays":
        matrix = (INDPTR, INDICES, DATA)
    else:
        matrix = sparse.csr_matrix((DATA, INDICES, INDPTR), shape=(3, 3))
        assert not matrix.has_canonical_format
        matrix = {"scipy CSR": matrix, "scipy COO": matrix.tocoo(),
                  "scipy CSC": matrix.tocsc()}[form]
    before = (INDPTR.copy(), INDICES.copy(), DATA.copy())
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(matrix)
    stand_in.end()
    client.stop()
    assert stand_in.received() == bytes([11]) + canonical_rows() + bytes([0])
    for original, now in zip(before, (INDPTR, INDICES, DATA)):
        np.testing.assert_array_equal(original, now)  # the caller's arrays are left as they were
    if form == "scipy CSR":
        assert not matrix.has_canonical_format and matrix.nnz == 6


def test_a_large_matrix_in_any_order_goes_as_its_canonical_rows(pipe_directory, stand_in):
    """Random entries with many duplicates: the rows sent equal SciPy's own summing."""
    generator = np.random.default_rng(11)
    n, entries = 300, 4000
    rows, columns = generator.integers(0, n, entries), generator.integers(0, n, entries)
    values = generator.integers(-3, 4, entries).astype(float)  # exact sums, zeros among them
    coo = sparse.coo_matrix((values, (rows, columns)), shape=(n, n))
    reference = coo.tocsr()
    reference.sum_duplicates()
    order = np.argsort(rows, kind="stable")  # grouped by row, columns in any order
    indptr = np.concatenate([[0], np.cumsum(np.bincount(rows, minlength=n))])
    shuffled = sparse.csr_matrix((values[order], columns[order], indptr), shape=(n, n))
    client = kestrolin.Client(pipe_directory=pipe_directory, wait=5.0, timeout=BOUND)
    stand_in.accept()
    client.set_system(shuffled)
    stand_in.end()
    client.stop()
    expected = (bytes([11, 1]) + np.array([n], dtype="<i4").tobytes()
                + kestrolin.encode_rows(reference.indptr, reference.indices,
                                        reference.data).tobytes() + bytes([0]))
    assert stand_in.received() == expected


def complex_matrix():
    return sparse.csr_matrix(np.array([[2.0 + 1.0j, 0.0], [0.0, 1.0]]))


@pytest.mark.parametrize("where", ["the pipe directory", "a private server"])
def test_a_complex_system_is_refused_before_any_server_is_asked(pipe_directory, where):
    options = ({"pipe_directory": pipe_directory, "wait": 0.0} if where == "the pipe directory"
               else {"launch": True, "program": "/nonexistent/Kestrolin"})
    with pytest.raises(TypeError, match="complex.*real systems only"):
        kestrolin.solve(complex_matrix(), [1.0, 1.0], **options)
    with pytest.raises(TypeError, match="b is complex"):
        kestrolin.solve(sparse.identity(2, format="csr"), np.array([1.0, 1.0j]), **options)
    with pytest.raises(TypeError, match="complex"):
        kestrolin.solve(([0, 1, 2], [0, 1], np.array([1.0, 1.0j])), [1.0, 1.0], **options)


# Calls the client refuses, each on the session of a 3-equation system: what it is told.
REFUSED_CALLS = [
    ("a complex matrix", lambda c: c.set_system(complex_matrix()), TypeError, "complex"),
    ("NaN in A", lambda c: c.set_system(([0, 1, 2], [0, 1], [1.0, np.nan])), ValueError,
     "not finite, the first nan at row 1, column 1"),
    ("inf in A", lambda c: c.set_system(sparse.csr_matrix(np.diag([1.0, np.inf]))), ValueError,
     "not finite"),
    ("a matrix that is not square", lambda c: c.set_system(sparse.csr_matrix(np.ones((2, 3)))),
     ValueError, "square"),
    ("a column outside", lambda c: c.set_system(([0, 1, 2], [0, 2], [1.0, 1.0])), ValueError,
     "column index lies outside 0 .. 1: 2 in row 1"),
    ("NaN in b", lambda c: c.solve([1.0, np.nan, 0.0]), ValueError,
     "b holds 1 values that are not finite, the first nan at equation 1"),
    ("b too short", lambda c: c.solve([1.0, 2.0]), ValueError, "b must have 3 entries"),
    ("two right-hand sides", lambda c: c.solve(np.ones((3, 2))), ValueError, "vector of 3"),
    ("complex b", lambda c: c.solve(np.ones(3) * 1j), TypeError, "complex"),
    ("a fixed index outside", lambda c: c.set_fixed([3], [1.0]), ValueError, "outside 0 .. 2"),
    ("a NaN prescribed value", lambda c: c.set_fixed([0], [np.nan]), ValueError, "not finite"),
    ("a mask of the wrong size", lambda c: c.set_fixed(np.ones(2, dtype=bool), 0.0), ValueError,
     "3 entries"),
    ("an infinite guess", lambda c: c.set_initial_guess([0.0, np.inf, 0.0]), ValueError,
     "not finite"),
    ("progress every 0 steps", lambda c: c.solve([1.0, 2.0, 3.0], progress=print, every=0),
     ValueError, "step count"),
    ("an unknown setting", lambda c: c.configure(methd="lu"), TypeError, "unknown setting"),
    ("a setting with a line break", lambda c: c.configure(method="lu\nSOLVER_TYPE=cg"),
     ValueError, "line break"),
]


def test_a_refused_call_does_not_end_the_session(pipe_directory, start_server):
    server = start_server(SOLVER_TYPE=2)  # Cholesky
    A = sparse.csr_matrix(np.array([[4.0, 1.0, 0.0], [1.0, 4.0, 1.0], [0.0, 1.0, 4.0]]))
    b = np.array([1.0, 2.0, 3.0])
    with kestrolin.Client(pipe_directory=pipe_directory, wait=10.0, timeout=BOUND) as client:
        client.set_system(A)
        client.build()
        expected = client.solve(b).copy()
        for what, call, kind, message in REFUSED_CALLS:
            with pytest.raises(kind, match=message):
                call(client)
            # the session goes on with the system, the build and the settings it had
            np.testing.assert_array_equal(client.solve(b), expected, err_msg=what)
            assert client.status.valid, what
    exit_status, log = server.finish()
    assert exit_status == 0, log
    assert "[Error]" not in log and log.count("Solution: valid") == len(REFUSED_CALLS) + 1
