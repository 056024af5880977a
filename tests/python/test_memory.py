"""The arrays are the reader's own buffers: reading 200 x 1,000,000 values
raises the process's peak RSS by the array's size and at most 64 MB more,
and so does a DataFrame of them (measured in a process of its own)."""

import shutil
import subprocess
import sys

import pytest

from conftest import mkdyn

RESULTS, STEPS = 200, 1_000_000

MEASURE = r"""
import sys
import keldar

def peak():
    with open("/proc/self/status") as f:
        return int(f.read().split("VmHWM:")[1].split()[0]) * 1024

db = keldar.open(sys.argv[1])
db.read(select=1, stop=1.0)  # numpy and the library loaded
db.to_pandas(select=1, stop=1.0)  # pandas loaded
before = peak()
t, v = db.read()
size = t.nbytes + v.nbytes
read = peak()
assert v.shape == (%d, %d) and v.flags.c_contiguous
del t, v
frame = db.to_pandas()
assert frame.shape == (%d, %d)
print(before, read, peak(), size)
""" % (STEPS, RESULTS, STEPS, RESULTS)


def test_reading_takes_the_array_and_little_more(tmp_path):
    if shutil.disk_usage(tmp_path).free < 2 * RESULTS * STEPS * 4:
        pytest.skip("not enough free disk for the 800 MB database")
    path = mkdyn(tmp_path / "big.dyn", "--results", RESULTS, "--steps", STEPS, "--pack", 1000)
    try:
        done = subprocess.run([sys.executable, "-c", MEASURE, path], capture_output=True,
                              text=True, check=True)
    finally:
        (tmp_path / "big.dyn").unlink()
    before, read, framed, size = map(int, done.stdout.split())
    assert size == (RESULTS + 1) * STEPS * 4
    limit = size + 64 * 2**20
    assert read - before <= limit, f"read: peak RSS up by {(read - before) / 2**20:.0f} MB"
    assert framed - before <= limit, f"to_pandas: peak RSS up by {(framed - before) / 2**20:.0f} MB"
