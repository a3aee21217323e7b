"""Fixtures of the module's tests: the sample book that the build writes,
and the programs the results are compared with.  The paths come from the
environment ctest sets (tests/CMakeLists.txt)."""

import os
import shutil
import subprocess

import pytest

import vorn


def _path(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run the tests through ctest)")
    return value


@pytest.fixture(scope="session")
def sample_path():
    return _path("VORN_SAMPLE_BOOK")


@pytest.fixture(scope="session")
def appendix_path(sample_path):
    return sample_path + "-appendix"


@pytest.fixture
def book(sample_path, appendix_path):
    with vorn.open(sample_path, appendix=appendix_path) as b:
        yield b


@pytest.fixture
def sub(book):
    return book.subbooks[0]


@pytest.fixture(scope="session")
def reference():
    """Runs the reference program (the library asked directly) and gives its lines."""
    program = _path("VORN_PYTHON_REFERENCE")

    def run(*args):
        done = subprocess.run([program, *map(str, args)], capture_output=True, text=True, check=False)
        if done.returncode not in (0, 2):
            raise AssertionError(f"reference failed: {done.stderr}")
        return done.stdout.splitlines()

    return run


@pytest.fixture(scope="session")
def vexport():
    return _path("VORN_VEXPORT")


@pytest.fixture
def book_copy(sample_path, tmp_path):
    """A copy of the sample book that a test may damage."""
    target = tmp_path / "book"
    shutil.copytree(sample_path, target)
    return target


@pytest.fixture
def damaged_path(reference, tmp_path):
    """A book whose index leads to four entries and two places past its end."""
    path = tmp_path / "damaged"
    reference("damaged-entries", path)
    return path
