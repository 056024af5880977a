"""One results database, opened for reading."""

import math
import operator
import os

from . import _keldar

STATS_COLUMNS = (
    "number",
    "name",
    "steps",
    "t_first",
    "t_last",
    "min",
    "t_min",
    "max",
    "t_max",
    "mean",
    "std",
    "rms",
    "nonfinite",
)


def open(path):
    """Opens the results database at `path` (str, bytes or os.PathLike).

    The Database is a context manager: `with keldar.open(p) as db:` closes
    it at the end of the block. A missing file raises FileNotFoundError
    (keldar.MissingFileError); any other failure a keldar.Error.
    """
    return Database(path)


def _bound(value, what):
    if value is None:
        return None
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{what} must be a finite time, not {value}")
    return value


def _window(start, stop):
    """The ends of a window, checked as dyn checks --from and --to."""
    start, stop = _bound(start, "start"), _bound(stop, "stop")
    if start is not None and stop is not None and start > stop:
        raise ValueError(f"start {start:g} lies after stop {stop:g}")
    return start, stop


class Database:
    """A results database opened read-only.

    Results are known by their numbers as listed (1 to len(db)) and their
    names. A selection (`select`) is a result number, a name, a shell
    pattern on the names, or a list of these: the union, in file order;
    None selects every result. A window takes the rows whose time t has
    start <= t <= stop (both compared in single precision; None leaves
    that end open) and of those every `every`-th, starting with the first.
    """

    def __init__(self, path):
        given = os.fspath(path)
        self.path = given
        shown = os.fsdecode(given)
        self._db = _keldar.Database(os.fsencode(given), shown)
        self._time = None
        self._info = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self)} results"
        return f"<keldar.Database {self.path!r}: {state}>"

    def close(self):
        """Closes the database; every later call raises ValueError."""
        self._db.close()

    @property
    def closed(self):
        return self._db.closed

    def __len__(self):
        return self._db.results()

    @property
    def numbers(self):
        """The result numbers, 1 to len(db)."""
        return list(range(1, len(self) + 1))

    @property
    def names(self):
        """The names as dyn list shows them: trailing blanks cut, bytes
        that are not UTF-8 as U+FFFD."""
        return self._db.names()

    @property
    def raw_names(self):
        """The names' bytes."""
        return self._db.raw_names()

    @property
    def time(self):
        """The time of every step (float32, read-only)."""
        if self._time is None:
            t = self._db.times()
            t.flags.writeable = False
            self._time = t
        return self._time

    @property
    def steps(self):
        """The number of steps (rows) the database holds."""
        return len(self.time)

    @property
    def info(self):
        """What dyn info says in plain words, as a dict."""
        if self._info is None:
            self._info = self._db.summary()
        return dict(self._info)

    @property
    def grid(self):
        """The even time step, or None when the steps are uneven (or fewer
        than 2, or the times not rising)."""
        info = self.info
        return info["step"] if info["grid"] == "even" else None

    def select(self, select=None):
        """The result numbers `select` chooses, in file order."""
        if select is None:
            return self._db.select([], [], [])
        if isinstance(select, (str, bytes)) or not hasattr(select, "__iter__"):
            select = [select]
        numbers, names = [], []
        for item in select:
            if isinstance(item, str):
                names.append(item.encode("utf-8", "surrogateescape"))
            elif isinstance(item, bytes):
                names.append(item)
            elif isinstance(item, bool):
                raise TypeError("a result is a number or a name, not a bool")
            else:
                numbers.append(operator.index(item))
        if not numbers and not names:
            raise ValueError("the selection is empty")
        # A text selects the result of that name and those its pattern
        # matches.
        return self._db.select(numbers, names, names)

    def read(self, select=None, start=None, stop=None, every=1):
        """(t, v): the times of the window's steps (float32, shape (n,)) and
        the values of the selected results (float32, C-contiguous, shape
        (n, results selected))."""
        return self._read(self.select(select), start, stop, every)

    def _read(self, numbers, start, stop, every):
        """read() of the numbers: a window that holds no step is a
        ValueError, as it is dyn's failure."""
        start, stop = _window(start, stop)
        t, v = self._db.read(numbers, start, stop, operator.index(every))
        if len(t) == 0 and (start is not None or stop is not None):
            raise ValueError("no step lies in the time window")
        return t, v

    def _number(self, key):
        if self.closed:
            raise ValueError("the database is closed")
        if isinstance(key, (str, bytes)):
            name = key.encode("utf-8", "surrogateescape") if isinstance(key, str) else key
            try:
                numbers = self._db.select([], [name], [])
            except ValueError:
                raise KeyError(key) from None
            if len(numbers) > 1:
                raise KeyError(f"{key!r} names results {numbers}, not one")
            return numbers[0]
        if isinstance(key, bool):
            raise KeyError(key)
        number = operator.index(key)
        if not 1 <= number <= len(self):
            raise KeyError(key)
        return number

    def __getitem__(self, key):
        """db[3] (result number 3, as listed) or db["Node 12 dx"]: the
        result's values at every step, a 1-D float32 array."""
        _, v = self._db.read([self._number(key)], None, None, 1)
        return v.reshape(-1)

    def stats(self, select=None, start=None, stop=None):
        """A pandas DataFrame of dyn stats' columns, a row per result."""
        import pandas

        numbers = self.select(select)
        start, stop = _window(start, stop)
        columns = self._db.stats(numbers, start, stop)
        if (start is not None or stop is not None) and not any(columns["steps"]):
            raise ValueError("no step lies in the time window")
        return pandas.DataFrame(columns, columns=list(STATS_COLUMNS))

    def spectrum(self, result, every=1):
        """(frequency, amplitude) of the frequency distribution of one
        result (a number or a name), as dyn spectrum computes it, every
        `every`-th line."""
        every = operator.index(every)
        if every < 1:
            raise ValueError(f"every must be at least 1, not {every}")
        frequency, amplitude = self._db.spectrum(self._number(result))
        if every == 1:
            return frequency, amplitude
        return frequency[::every].copy(), amplitude[::every].copy()

    def _columns(self, numbers):
        names = self.names
        return [names[n - 1] for n in numbers]

    def to_pandas(self, select=None, start=None, stop=None):
        """A DataFrame indexed by time, one column per selected result named
        as listed, over the array read (not copied)."""
        import pandas

        numbers = self.select(select)
        t, v = self._read(numbers, start, stop, 1)
        return pandas.DataFrame(
            v, index=pandas.Index(t, name="time"), columns=self._columns(numbers), copy=False
        )

    def _attrs(self):
        """The attributes of the xarray Dataset: db.info without the values
        that do not apply, and the file."""
        attrs = {k: v for k, v in self.info.items() if v is not None}
        attrs["source"] = os.fsdecode(self.path)
        return attrs

    def to_xarray(self, select=None, start=None, stop=None):
        """An xarray Dataset: the variable "values" on the dimensions time
        and result, the coordinates time (units "s"), result (the numbers)
        and name, the attributes of db.info."""
        numbers = self.select(select)
        t, v = self._read(numbers, start, stop, 1)
        return dataset(t, v, numbers, self._columns(numbers), self._attrs())


def dataset(t, values, numbers, names, attrs):
    """The Dataset of to_xarray and of the xarray backend."""
    import numpy
    import xarray

    return xarray.Dataset(
        {"values": (("time", "result"), values)},
        coords={
            "time": ("time", t, {"units": "s"}),
            "result": ("result", numpy.asarray(numbers, dtype=numpy.int32)),
            "name": ("result", list(names)),
        },
        attrs=attrs,
    )
