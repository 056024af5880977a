"""Threads: two threads reading two databases at once (and one database
from two threads) get what one thread reading alone gets."""

import threading

import pytest

import keldar
from conftest import mkdyn, same_bits


@pytest.fixture(scope="module")
def pair(tmp_path_factory):
    d = tmp_path_factory.mktemp("threads")
    return [
        mkdyn(d / "a.dyn", "--results", 20, "--steps", 200000, "--pack", 500, "--seed", 1),
        mkdyn(d / "b.dyn", "--results", 12, "--steps", 150000, "--uneven", "--seed", 2),
    ]


def run_together(jobs):
    """Runs the jobs on threads started together; returns their results."""
    barrier = threading.Barrier(len(jobs))
    results, errors = [None] * len(jobs), []

    def run(i):
        try:
            barrier.wait()
            results[i] = jobs[i]()
        except BaseException as e:  # noqa: B902 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert not errors, errors
    return results


def test_two_threads_read_two_databases_at_once(pair):
    alone = []
    for path in pair:
        with keldar.open(path) as db:
            alone.append((db.read(), db.stats()))
    with keldar.open(pair[0]) as a, keldar.open(pair[1]) as b:
        for _ in range(3):
            got = run_together([lambda: (a.read(), a.stats()), lambda: (b.read(), b.stats())])
            for ((t, v), stats), ((t0, v0), stats0) in zip(got, alone):
                assert same_bits(t, t0) and same_bits(v, v0)
                assert stats.equals(stats0)


def test_two_threads_share_one_database(pair):
    with keldar.open(pair[1]) as db:
        t0, v0 = db.read(select=[3, 5], start=100.0)
        spectrum0 = db.spectrum(4)
        got = run_together([lambda: db.read(select=[3, 5], start=100.0), lambda: db.spectrum(4)])
    assert same_bits(got[0][0], t0) and same_bits(got[0][1], v0)
    assert same_bits(got[1][0], spectrum0[0]) and same_bits(got[1][1], spectrum0[1])
