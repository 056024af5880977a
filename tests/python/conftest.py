"""Shared helpers of the Python module's tests: databases written by mkdyn,
and what dyn says of them (the values to compare with)."""

import csv
import io
import os
import subprocess

import numpy as np
import pytest

MKDYN = os.environ.get("KELDAR_MKDYN", "")
DYN = os.environ.get("KELDAR_DYN", "")

if not (os.access(MKDYN, os.X_OK) and os.access(DYN, os.X_OK)):
    pytest.exit("KELDAR_MKDYN and KELDAR_DYN must name the built mkdyn and dyn", returncode=2)


def mkdyn(path, *options):
    """Writes a database with mkdyn; returns its path as a str."""
    subprocess.run([MKDYN, "-q", "-o", str(path), *map(str, options)], check=True)
    return str(path)


def dyn(*args, check=True):
    """Runs dyn; returns the finished process (stdout and stderr as bytes)."""
    done = subprocess.run([DYN, *map(str, args)], capture_output=True)
    if check and done.returncode != 0:
        raise AssertionError(f"dyn {' '.join(map(str, args))}: {done.stderr.decode()}")
    return done


def dyn_failure(path):
    """The text dyn gives after "dyn: " for a database it cannot read."""
    done = dyn("stats", path, check=False)
    assert done.returncode == 1, done
    return done.stderr.decode("utf-8", "replace").strip().removeprefix("dyn: ")


def dyn_csv(path, *options):
    """dyn export -f csv: (header names as bytes, times, values), the
    numbers as float32."""
    out = dyn("export", path, "-f", "csv", "-o", "-", *options).stdout
    lines = out.split(b"\n", 1)
    header = next(csv.reader(io.StringIO(lines[0].decode("latin-1"))))
    names = [h.encode("latin-1") for h in header[1:]]
    body = lines[1] if len(lines) > 1 else b""
    rows = [line.split(b",") for line in body.splitlines()]
    table = np.array([[float(x) for x in r] for r in rows], dtype=np.float64).reshape(
        len(rows), len(names) + 1
    )
    table = table.astype(np.float32)
    return names, np.ascontiguousarray(table[:, 0]), np.ascontiguousarray(table[:, 1:])


def same_bits(a, b):
    """Equal as float32, bit for bit (NaN and -0 included), and equal shape."""
    a = np.asarray(a, dtype=np.float32)
    b = np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


@pytest.fixture(scope="session")
def databases(tmp_path_factory):
    """A few databases of different layouts, by name."""
    d = tmp_path_factory.mktemp("db")
    names = d / "names.txt"
    names.write_bytes(
        b"caf\xe9 dx\nNode[1] *x  \nA\tB\nNode 12 dx\nNode 12 dx\n  lead\n\xe2\x82\xac euro\n"
    )
    return {
        "plain": mkdyn(d / "plain.dyn"),
        "packed": mkdyn(d / "packed.dyn", "--results", 9, "--steps", 2345, "--pack", 100),
        "uneven": mkdyn(d / "uneven.dyn", "--results", 4, "--steps", 1500, "--uneven", "--pack", 64),
        "names": mkdyn(d / "names.dyn", "--results", 7, "--steps", 50, "--names", f"@{names}"),
        "one": mkdyn(d / "one.dyn", "--results", 2, "--steps", 1),
        # More rows than a block of the statistics' plain sums.
        "long": mkdyn(d / "long.dyn", "--results", 3, "--steps", 140000, "--pack", 1000),
    }
