"""The xarray backend: xarray.open_dataset("run7.dyn", engine="keldar").

Registered as the entry point keldar of the group xarray.backends in the
package's dist-info. The Dataset is that of Database.to_xarray(); its
values are read when they are first used, and only the results indexed
(each read opens the database by its path anew).
"""

import os

import numpy
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from ._database import Database, dataset


class ValuesArray(BackendArray):
    """The values of every result at every step, read on indexing."""

    def __init__(self, path, steps, numbers):
        self.path = path
        self.numbers = numpy.asarray(numbers, dtype=numpy.int64)
        self.shape = (steps, len(numbers))
        self.dtype = numpy.dtype(numpy.float32)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._read
        )

    def _read(self, key):
        rows, columns = key
        wanted = self.numbers[columns]
        chosen = numpy.atleast_1d(wanted)
        if chosen.size == 0:
            return numpy.empty((self.shape[0], 0), dtype=self.dtype)[rows]
        numbers = sorted(set(int(n) for n in chosen))
        with Database(self.path) as db:
            _, v = db.read(numbers)
        position = {n: i for i, n in enumerate(numbers)}
        order = [position[int(n)] for n in chosen]
        if order != list(range(len(numbers))):
            v = v[:, order]
        out = v[rows]
        return out[..., 0] if numpy.ndim(wanted) == 0 else out


class KeldarBackendEntrypoint(BackendEntrypoint):
    description = "Results databases (.dyn files) of a dynamic structural analysis"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        with Database(filename_or_obj) as db:
            t = db.time.copy()
            numbers = db.numbers
            names = db.names
            attrs = db._attrs()
        values = indexing.LazilyIndexedArray(ValuesArray(db.path, len(t), numbers))
        ds = dataset(t, values, numbers, names, attrs)
        if drop_variables is not None:
            ds = ds.drop_vars(drop_variables, errors="ignore")
        return ds

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return path.endswith(b".dyn" if isinstance(path, bytes) else ".dyn")
