"""keldar.dask over 200 generated databases, on a LocalCluster of 4 worker
processes and on dask's default scheduler, against the same computed
serially."""

import logging

import dask
import numpy as np
import pandas as pd
import pytest
from distributed import Client, LocalCluster, get_task_stream

import keldar
import keldar.dask as kd
from conftest import mkdyn, same_bits


@pytest.fixture(scope="module")
def cases(tmp_path_factory):
    """200 load cases: the same layout, each its own signals."""
    d = tmp_path_factory.mktemp("cases")
    return [mkdyn(d / f"case{i:03}.dyn", "--results", 6, "--steps", 400, "--pack", 50,
                  "--seed", i + 1) for i in range(200)]


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR)
    with cluster, Client(cluster) as c:
        yield c


def serial_stats(paths, select=None, start=None, stop=None):
    frames = []
    for p in paths:
        with keldar.open(p) as db:
            frame = db.stats(select, start, stop)
        frame.insert(0, "file", p)
        frames.append(frame)
    return pd.concat(frames, ignore_index=True)


def test_stats_many_on_the_cluster_is_the_serial_loop(cases, client):
    with get_task_stream(client) as tasks:
        got = kd.stats_many(cases, select=[2, "Node 12 r*"], start=0.5, stop=3.0)
    ref = serial_stats(cases, [2, "Node 12 r*"], 0.5, 3.0)
    assert list(got.columns) == ["file", *keldar._database.STATS_COLUMNS]
    assert len(got) == 200 * 4 and got["file"].tolist()[:4] == [cases[0]] * 4
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    # One task per database, spread over the worker processes.
    ran = [t for t in tasks.data if t["key"].startswith("stats_task")]
    assert len(ran) == 200 and len({t["worker"] for t in ran}) > 1


def test_stats_many_collects_the_databases_that_cannot_be_read(cases, client, tmp_path):
    broken = tmp_path / "broken.dyn"
    broken.write_text("not a database\n" * 100)
    paths = [cases[0], str(tmp_path / "missing.dyn"), cases[1], str(broken)]
    got = kd.stats_many(paths, select=1, errors="collect")
    assert got["file"].tolist() == paths
    assert got["error"].tolist() == ["", "No such file or directory", "",
                                     "File is not a PERLOX file (code 1020)"]
    assert got["number"].isna().tolist() == [False, True, False, True]
    ok = got.loc[[0, 2]].drop(columns="error").reset_index(drop=True)
    ref = serial_stats([cases[0], cases[1]], 1)
    pd.testing.assert_frame_equal(ok.astype(ref.dtypes), ref, check_exact=True)
    with pytest.raises(FileNotFoundError):
        kd.stats_many(paths[:3], select=1)
    with pytest.raises(keldar.NotADatabaseError):
        kd.stats_many([cases[0], str(broken)])
    with pytest.raises(ValueError):
        kd.stats_many(paths, errors="ignore")


def test_read_many_is_a_lazy_stack_of_the_reads(cases, client):
    stack = kd.read_many(cases, select=[1, 6], start=1.0)
    with keldar.open(cases[0]) as db:
        rows = len(db.read(select=1, start=1.0)[0])
    assert stack.shape == (200, rows, 2) and stack.dtype == np.float32
    assert stack.numblocks == (200, 1, 1)
    serial = []
    for p in cases:
        with keldar.open(p) as db:
            serial.append(db.read(select=[1, 6], start=1.0)[1])
    serial = np.stack(serial)
    assert same_bits(stack.max(axis=1).compute(), serial.max(axis=1))
    assert same_bits(stack[17].compute(), serial[17])


def test_read_many_names_the_first_database_that_differs(cases, tmp_path):
    longer = mkdyn(tmp_path / "longer.dyn", "--results", 6, "--steps", 401, "--pack", 50)
    fewer = mkdyn(tmp_path / "fewer.dyn", "--results", 5, "--steps", 400, "--pack", 50)
    with pytest.raises(ValueError, match=f"^{longer}: 401 steps of 6 results in the window, "
                                         f"but {cases[0]} has 400 steps of 6 results$"):
        kd.read_many([cases[0], cases[1], longer, fewer])
    with pytest.raises(ValueError, match=f"^{fewer}: 400 steps of 5 results"):
        kd.read_many([cases[0], fewer, longer], select="*")
    # The windows may make the shapes agree.
    assert kd.read_many([cases[0], longer], stop=3.99).shape == (2, 400, 6)


def test_the_default_scheduler_gives_the_same(cases):
    paths = cases[:20]
    with dask.config.set(scheduler="threads"):
        got = kd.stats_many(paths, select=3)
        stack = kd.read_many(paths, select=3).compute()
    pd.testing.assert_frame_equal(got, serial_stats(paths, 3), check_exact=True)
    for p, values in zip(paths, stack):
        with keldar.open(p) as db:
            assert same_bits(values[:, 0], db[3])
