"""The package as users install it: one version with the server's, `pip install ./python` into a
fresh virtual environment without network (Debian's NumPy and setuptools), a wheel with its
metadata, and `cmake --install`, whose package finds the server installed with it."""

import filecmp
import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import kestrolin

from harness import BOUND, BUILD, ROOT, SERVER_PROGRAM

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# Runs leave pip's network and the caller's package path out.
QUIET = {"PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_NO_INPUT": "1"}


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=BOUND, **options)
    assert done.returncode == 0, "%s\n%s\n%s" % (command, done.stdout, done.stderr)
    return done.stdout


def environment(**changes):
    variables = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    variables.update(QUIET, **changes)
    return variables


def test_the_version_is_the_projects_and_the_servers():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as text:
        project = re.search(r"set\(KESTROLIN_VERSION ([0-9.]+)\)", text.read()).group(1)
    assert kestrolin.__version__ == project
    assert run([SERVER_PROGRAM, "--version"]).strip() == "Kestrolin " + project


@pytest.fixture
def package_copy(tmp_path):
    """The python/ folder copied, so that building it leaves nothing in the source tree."""
    copy = tmp_path / "source"
    shutil.copytree(os.path.join(ROOT, "python"), copy,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    return copy


def test_pip_installs_the_package_into_a_fresh_venv_and_the_example_runs_from_it(
        tmp_path, package_copy, pipe_directory):
    venv = tmp_path / "venv"
    run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], env=environment())
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         str(package_copy)], env=environment(), cwd=str(tmp_path))
    where = run([python, "-c", "import kestrolin, importlib.metadata as m; "
                 "print(kestrolin.__file__); print(kestrolin.__version__); "
                 "print('|'.join(m.requires('kestrolin')))"], env=environment(),
                cwd=str(tmp_path))
    location, version, requires = where.splitlines()
    assert location.startswith(str(venv)) and version == kestrolin.__version__
    # as the setuptools of the day writes them: numpy; scipy ; extra == 'scipy'
    assert requires.replace(" ", "").replace("'", '"') == 'numpy|scipy;extra=="scipy"'
    # the example, run by the venv's python from elsewhere, starts a private server
    output = run([python, os.path.join(ROOT, "examples", "solve_matrix.py"), "20"],
                 env=environment(KESTROLIN_SERVER=SERVER_PROGRAM,
                                 KESTROLIN_PIPE_DIR=pipe_directory), cwd=str(tmp_path))
    assert "400 equations" in output and "status: valid" in output
    assert os.listdir(pipe_directory) == []


def test_a_wheel_holds_the_package_and_its_metadata(tmp_path, package_copy):
    run([PYTHON, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps",
         "-w", str(tmp_path / "dist"), str(package_copy)], env=environment(), cwd=str(tmp_path))
    (wheel,) = (tmp_path / "dist").iterdir()
    assert wheel.name == "kestrolin-%s-py3-none-any.whl" % kestrolin.__version__
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read("kestrolin-%s.dist-info/METADATA"
                                % kestrolin.__version__).decode()
    modules = {name for name in os.listdir(os.path.join(ROOT, "python", "kestrolin"))
               if name.endswith(".py")}
    assert {"kestrolin/" + name for name in modules} <= names
    assert "Requires-Dist: numpy" in metadata and "Provides-Extra: scipy" in metadata


def test_cmake_install_puts_the_package_beside_the_server_it_launches(tmp_path):
    prefix = tmp_path / "prefix"
    run(["cmake", "--install", BUILD, "--prefix", str(prefix)])
    assert filecmp.cmp(prefix / "share" / "doc" / "Kestrolin" / "protocol.md",
                       os.path.join(ROOT, "docs", "protocol.md"), shallow=False)
    package = prefix / "lib" / "python3" / "dist-packages"
    program = (
        "import numpy as np, kestrolin\n"
        "print(kestrolin.find_program())\n"
        "A = (np.array([0, 2, 4]), np.array([0, 1, 0, 1]), np.array([4.0, 1.0, 1.0, 3.0]))\n"
        "x, status = kestrolin.solve(A, [1.0, 2.0], method='cholesky', threads=1,\n"
        "                            full_output=True)\n"
        "print(status.outcome_name, x[0] * 11, x[1] * 11)\n")
    # neither KESTROLIN_SERVER nor PATH names a server: the installed one is found
    variables = environment(PYTHONPATH=str(package), PATH="/usr/bin:/bin",
                            KESTROLIN_PIPE_DIR=str(tmp_path / "no-server"))
    variables.pop("KESTROLIN_SERVER")
    found, answer = run([PYTHON, "-c", program], env=variables, cwd=str(tmp_path)).splitlines()
    assert found == str(prefix / "bin" / "Kestrolin")
    outcome, eleven_x1, eleven_x2 = answer.split()
    assert outcome == "valid" and abs(float(eleven_x1) - 1) < 1e-12 \
        and abs(float(eleven_x2) - 7) < 1e-12
