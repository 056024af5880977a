"""Every call of a Database against what dyn writes of the same database:
the values of dyn export -f csv bit for bit, dyn stats --csv, dyn
spectrum, dyn list --json and dyn info."""

import io
import json
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import keldar
from conftest import dyn, dyn_csv, same_bits

# (database, select, start, stop, every) and the dyn options of the same.
READS = [
    ("plain", None, None, None, 1, []),
    ("plain", 3, None, None, 1, ["-r", "3"]),
    ("plain", [5, 2], 0.03, 0.1, 2, ["-r", "2,5", "--from", "0.03", "--to", "0.1", "--every", "2"]),
    ("plain", "Node 12 r*", None, 5.5, 1, ["--name", "Node 12 r*", "--to", "5.5"]),
    ("plain", [1, "Node 12 r?", "Node 12 dx"], 9.9, None, 3,
     ["-r", "1", "--name", "Node 12 r?", "--from", "9.9", "--every", "3"]),
    ("packed", None, None, None, 1, []),
    ("packed", [9, 1], 1.0, 20.0, 7, ["-r", "1,9", "--from", "1", "--to", "20", "--every", "7"]),
    ("one", None, None, None, 1, []),
]


@pytest.mark.parametrize("key,select,start,stop,every,options", READS)
def test_read_gives_the_values_dyn_exports(databases, key, select, start, stop, every, options):
    path = databases[key]
    names, t_ref, v_ref = dyn_csv(path, *options)
    with keldar.open(path) as db:
        t, v = db.read(select=select, start=start, stop=stop, every=every)
        numbers = db.select(select)
        assert [db.raw_names[n - 1] for n in numbers] == names
    assert t.dtype == np.float32 and v.dtype == np.float32
    assert v.flags.c_contiguous and v.flags.owndata is False
    assert same_bits(t, t_ref) and same_bits(v, v_ref)


@pytest.mark.parametrize(
    "start,stop,text",
    [(3.0, 2.0, "start 3 lies after stop 2"), (100.0, None, "no step lies in the time window"),
     (float("nan"), None, "start must be a finite time, not nan")],
)
def test_a_window_without_steps_is_refused_as_dyn_refuses_it(databases, start, stop, text):
    with keldar.open(databases["uneven"]) as db:
        for call in (db.read, db.to_pandas, db.stats):
            with pytest.raises(ValueError, match=text):
                call(start=start, stop=stop)


def test_the_whole_database_in_every_view(databases):
    path = databases["packed"]
    names, t_ref, v_ref = dyn_csv(path)
    with keldar.open(path) as db:
        assert len(db) == 9 and db.numbers == list(range(1, 10))
        assert db.steps == 2345 and same_bits(db.time, t_ref)
        assert not db.time.flags.writeable
        assert same_bits(db[3], v_ref[:, 2]) and db[3].ndim == 1
        assert same_bits(db["Node 12 rx"], v_ref[:, 3])
        assert same_bits(db[np.int64(9)], v_ref[:, 8])

        frame = db.to_pandas(select=[2, 7], start=1.0)
        keep = t_ref >= np.float32(1.0)
        assert list(frame.columns) == [names[1].decode(), names[6].decode()]
        assert frame.index.name == "time" and same_bits(frame.index.to_numpy(), t_ref[keep])
        assert same_bits(frame.to_numpy(), v_ref[keep][:, [1, 6]])

        ds = db.to_xarray(stop=2.0)
        keep = t_ref <= np.float32(2.0)
        assert ds["values"].dims == ("time", "result")
        assert same_bits(ds["values"].values, v_ref[keep])
        assert same_bits(ds["time"].values, t_ref[keep]) and ds["time"].attrs == {"units": "s"}
        assert ds["result"].values.tolist() == db.numbers
        assert ds["name"].values.tolist() == db.names
        info = {k: v for k, v in db.info.items() if v is not None}
        assert ds.attrs == {**info, "source": path}


def test_names_as_dyn_lists_them(databases):
    path = databases["names"]
    listed = json.loads(dyn("list", "--json", path).stdout)
    header, _, _ = dyn_csv(path)
    with keldar.open(path) as db:
        assert db.names == [r["name"] for r in listed["results"]]
        assert db.names[0] == "caf\ufffd dx" and db.names[6] == "\u20ac euro"
        assert db.raw_names == header and db.raw_names[0] == b"caf\xe9 dx"
        # A name is matched whole, also when it holds a pattern's
        # characters; bytes select by the stored bytes.
        assert db.select("Node[1] *x") == [2]
        assert db.select(b"caf\xe9 dx") == [1]
        assert db.select(["A\tB", "Node 12*", 1]) == [1, 3, 4, 5]
        with pytest.raises(KeyError):
            db["Node 12 dx"]  # two results have this name


def test_stats_are_those_of_dyn_stats(databases):
    for key, results, select in (("plain", "1,3-4", [4, 1, 3]), ("packed", "1,3-4", [4, 1, 3]),
                                 ("uneven", "1,3-4", [4, 1, 3]), ("long", "1-3", None)):
        path = databases[key]
        out = dyn("stats", path, "--csv", "-r", results).stdout
        ref = pd.read_csv(io.BytesIO(out), float_precision="round_trip")
        with keldar.open(path) as db:
            got = db.stats(select=select)
        assert list(got.columns) == list(ref.columns)
        assert got["number"].tolist() == ref["number"].tolist()
        assert got["name"].tolist() == ref["name"].tolist()
        for c in ("steps", "nonfinite"):
            assert got[c].tolist() == ref[c].tolist()
        for c in ("t_first", "t_last", "min", "t_min", "max", "t_max"):
            assert got[c].dtype == np.float32 and same_bits(got[c], ref[c].astype(np.float32))
        for c in ("mean", "std", "rms"):
            assert got[c].tolist() == ref[c].tolist(), c


def test_stats_of_a_window_are_those_of_its_rows(databases):
    path = databases["packed"]
    _, t, v = dyn_csv(path, "--from", "2.5", "--to", "11", "-r", "2,8")
    with keldar.open(path) as db:
        got = db.stats(select=[2, 8], start=2.5, stop=11)
    assert got["steps"].tolist() == [len(t)] * 2
    assert same_bits(got["t_first"], [t[0]] * 2) and same_bits(got["t_last"], [t[-1]] * 2)
    assert same_bits(got["min"], v.min(axis=0)) and same_bits(got["max"], v.max(axis=0))
    assert same_bits(got["t_min"], t[v.argmin(axis=0)])
    assert same_bits(got["t_max"], t[v.argmax(axis=0)])
    np.testing.assert_allclose(got["mean"], v.astype(np.float64).mean(axis=0), rtol=1e-12)
    np.testing.assert_allclose(got["std"], v.astype(np.float64).std(axis=0), rtol=1e-12)


@pytest.mark.parametrize("key,result,every", [("plain", 3, 1), ("packed", 9, 5), ("uneven", 2, 1)])
def test_spectrum_is_that_of_dyn_spectrum(databases, key, result, every):
    path = databases[key]
    out = dyn("spectrum", path, "-r", result, "--every", every).stdout.decode().splitlines()
    ref = np.array([[float(x) for x in line.split()] for line in out[1:]]).astype(np.float32)
    with keldar.open(path) as db:
        f, a = db.spectrum(result, every=every)
        f2, _ = db.spectrum(db.names[result - 1], every=every)
    assert f.dtype == np.float32 and same_bits(f, ref[:, 0]) and same_bits(a, ref[:, 1])
    assert same_bits(f2, f)


def plain_words(path):
    """The plain-words lines of dyn info, by their first word."""
    text = dyn("info", path).stdout.decode()
    said = {}
    for line in text.split("in plain words:\n", 1)[1].splitlines():
        if line.startswith("  ") and not line.startswith("   "):
            key, rest = line.split(None, 1)
            said[key] = rest
    return said


@pytest.mark.parametrize("key", ["plain", "packed", "uneven", "one"])
def test_info_says_what_dyn_info_says(databases, key):
    path = databases[key]
    said = plain_words(path)
    with keldar.open(path) as db:
        info, grid = db.info, db.grid
    g7 = lambda x: "%.7g" % x  # noqa: E731 (dyn's short numbers)
    assert said["results"] == str(info["results"])
    if info["entries_per_pack"] > 1 or info["steps"] != info["stored_steps"]:
        assert said["steps"] == (f"{info['steps']} rows from {info['stored_steps']} stored steps "
                                 f"in packs of up to {info['entries_per_pack']} entries")
    else:
        assert said["steps"] == f"{info['steps']} stored steps, one entry each"
    assert said["times"] == f"{g7(info['first_time'])} to {g7(info['last_time'])}"
    if info["grid"] == "even":
        assert said["grid"] == f"even, step {g7(info['step'])}" and grid == info["step"]
    elif info["grid"] == "uneven":
        assert said["grid"] == (f"uneven: first step {g7(info['step'])}, resampled to "
                                f"{info['resampled_steps']} steps of {g7(info['resampled_step'])}")
        assert grid is None
    else:
        assert said["grid"] == "fewer than 2 steps: no even grid" and grid is None
    m = re.fullmatch(r"a work array of (\d+) million words opens it \(keldar \d+\); "
                     r"a frequency distribution needs (\d+) \(keldar \d+\)", said["keldar"])
    assert m and [int(x) for x in m.groups()] == [
        info["keldar_millions_to_open"], info["keldar_millions_for_spectrum"]]


def test_a_closed_database_reads_nothing(databases):
    with keldar.open(databases["plain"]) as db:
        pass
    assert db.closed
    for call in (db.read, db.stats, lambda: db[1], lambda: db.spectrum(1), lambda: db.time):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_import_keldar_leaves_pandas_xarray_and_dask_alone():
    code = ("import sys, keldar, keldar.dask, keldar._database\n"
            "print(sorted(m for m in ('pandas', 'xarray', 'dask') if m in sys.modules))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "[]"
