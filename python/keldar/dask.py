"""Many databases on dask: one task per database.

Each task opens its own database by its path (paths travel to the
workers, open databases never do) and is a module-level function of this
module, so that worker processes import it by name. The computations run
on dask's current scheduler: the default one, or the distributed Client
in use.
"""

import os

from ._database import STATS_COLUMNS, Database
from ._errors import Error


def stats_task(path, select, start, stop, collect):
    """The stats rows of one database (a pandas DataFrame), the column file
    first; with `collect`, a database that cannot be read gives one row
    with its failure's text in the column error (empty for the others)."""
    import numpy
    import pandas

    given = os.fspath(path)
    try:
        with Database(given) as db:
            frame = db.stats(select, start, stop)
    except (Error, ValueError) as e:
        if not collect:
            raise
        frame = pandas.DataFrame(
            {c: numpy.array([], dtype=t) for c, t in _stats_dtypes().items()}
        ).reindex([0])
        frame["name"] = ""
        frame.insert(0, "file", [given])
        frame["error"] = e.text if isinstance(e, Error) else str(e)
        return _nullable(frame)
    frame.insert(0, "file", [given] * len(frame))
    if collect:
        frame["error"] = ""
        frame = _nullable(frame)
    return frame


def _stats_dtypes():
    import numpy

    f32, f64, i64 = numpy.float32, numpy.float64, numpy.int64
    return {
        "number": numpy.int32,
        "name": object,
        "steps": i64,
        "t_first": f32,
        "t_last": f32,
        "min": f32,
        "t_min": f32,
        "max": f32,
        "t_max": f32,
        "mean": f64,
        "std": f64,
        "rms": f64,
        "nonfinite": i64,
    }


def _nullable(frame):
    # The counts of a row without figures are missing (pandas.NA), its
    # reals NaN in their own precision.
    return frame.astype({"number": "Int32", "steps": "Int64", "nonfinite": "Int64"})


def stats_many(paths, select=None, start=None, stop=None, errors="raise"):
    """One pandas DataFrame of dyn stats' columns over many databases: a
    row per database and result, in the order of `paths`, the column file
    (the path as given) first. `select`, `start` and `stop` as in
    Database.stats. errors="raise": a database that cannot be read
    fails the computation with its exception; errors="collect": it
    gives one row with its failure's text in a column error (empty for
    the others), and the counts become nullable integers."""
    if errors not in ("raise", "collect"):
        raise ValueError(f'errors must be "raise" or "collect", not {errors!r}')
    import dask
    import pandas

    collect = errors == "collect"
    tasks = [dask.delayed(stats_task)(p, select, start, stop, collect) for p in paths]
    frames = dask.compute(*tasks)
    if not frames:
        columns = ["file", *STATS_COLUMNS] + (["error"] if collect else [])
        return pandas.DataFrame(columns=columns)
    return pandas.concat(frames, ignore_index=True)


def shape_task(path, select, start, stop):
    """(steps in the window, results selected) of one database."""
    with Database(path) as db:
        numbers = db.select(select)
        steps = db._db.count_rows(
            None if start is None else float(start), None if stop is None else float(stop), 1
        )
    return steps, len(numbers)


def read_task(path, select, start, stop):
    """The values of one database's window (Database.read)."""
    with Database(path) as db:
        return db.read(select, start, stop)[1]


def read_many(paths, select=None, start=None, stop=None):
    """A lazy dask array of shape (databases, steps, results): the values
    of the window of each database, one task (and one reading) per
    database when computed. The shapes are found first (in parallel);
    databases whose steps in the window or selected results differ from
    the first's raise a ValueError naming the first that differs."""
    import dask
    import dask.array
    import numpy

    paths = list(paths)
    if not paths:
        raise ValueError("no databases given")
    shapes = dask.compute(*[dask.delayed(shape_task)(p, select, start, stop) for p in paths])
    first = shapes[0]
    for path, shape in zip(paths, shapes):
        if shape != first:
            raise ValueError(
                f"{os.fspath(path)}: {shape[0]} steps of {shape[1]} results in the window, "
                f"but {os.fspath(paths[0])} has {first[0]} steps of {first[1]} results"
            )
    arrays = [
        dask.array.from_delayed(
            dask.delayed(read_task)(p, select, start, stop), shape=first, dtype=numpy.float32
        )
        for p in paths
    ]
    return dask.array.stack(arrays)
