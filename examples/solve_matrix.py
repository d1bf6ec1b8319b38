"""Solves a 2D Poisson system with Kestrolin (Cholesky) and prints the solve's status.

    python3 examples/solve_matrix.py [grid size]

kestrolin.solve uses the server running in $KESTROLIN_PIPE_DIR (else /tmp/kestrolin-<uid>) when
there is one, else it starts a private server for the call: $KESTROLIN_SERVER names its program
(build/Kestrolin in a build tree), unless it is installed or on PATH. In the source tree, without
the package installed, set PYTHONPATH=python.

The matrix is a scipy.sparse matrix when SciPy is installed, else the same CSR arrays built with
NumPy; the edge of the grid is fixed at 0 and the load is 1 everywhere else.
"""

import sys

import numpy as np

import kestrolin


def poisson_2d(m):
    """The 5-point Laplacian of an m-by-m grid as 0-based CSR arrays (indptr, indices, data)."""
    n = m * m
    rows, columns, values = [], [], []
    for offset, value in ((0, 4.0), (-1, -1.0), (1, -1.0), (-m, -1.0), (m, -1.0)):
        i = np.arange(n)
        j = i + offset
        keep = (j >= 0) & (j < n)
        if abs(offset) == 1:  # no coupling across the end of a grid row
            keep &= (i // m) == (j // m)
        rows.append(i[keep])
        columns.append(j[keep])
        values.append(np.full(keep.sum(), value))
    rows, columns, values = (np.concatenate(a) for a in (rows, columns, values))
    order = np.lexsort((columns, rows))
    indptr = np.concatenate(([0], np.cumsum(np.bincount(rows, minlength=n))))
    return indptr, columns[order], values[order]


def main():
    m = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    indptr, indices, data = poisson_2d(m)
    try:
        import scipy.sparse

        A = scipy.sparse.csr_matrix((data, indices, indptr), shape=(m * m, m * m))
        kind = "scipy.sparse"
    except ImportError:
        A = (indptr, indices, data)
        kind = "CSR arrays"
    grid = np.arange(m * m)
    edge = (grid < m) | (grid >= m * m - m) | (grid % m == 0) | (grid % m == m - 1)
    b = np.ones(m * m)
    x, status = kestrolin.solve(A, b, fixed=edge, values=0.0, method="cholesky",
                                full_output=True)
    print(f"{m * m} equations from {kind}; max x = {x.max():.6f}")
    print(f"status: {status}")


if __name__ == "__main__":
    main()
