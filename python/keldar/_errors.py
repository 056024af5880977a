"""The exceptions of keldar: one class per kind of failure.

Every failure of reading a database raises a subclass of Error; its text
is the one dyn prints after "dyn: FILE: ". A missing file raises
MissingFileError, which is also a FileNotFoundError.
"""

import errno


class Error(Exception):
    """A database that cannot be read as asked.

    path: the path as given; text: what is wrong; code: the code of the
    library that refused (None when there is none); routine: the routine
    that reported it (None when not known); kind: the kind's name.
    """

    kind = "error"

    def __init__(self, path, text, code=None, routine=None):
        super().__init__(f"{path}: {text}")
        self.path = path
        self.text = text
        self.code = code
        self.routine = routine

    def __reduce__(self):
        return (type(self), (self.path, self.text, self.code, self.routine))


class MissingFileError(Error, FileNotFoundError):
    """No file at the path."""

    kind = "missing"

    def __init__(self, path, text, code=None, routine=None):
        FileNotFoundError.__init__(self, errno.ENOENT, text, path)
        self.path = path
        self.text = text
        self.code = code
        self.routine = routine

    def __str__(self):
        return FileNotFoundError.__str__(self)


class NotADatabaseError(Error):
    """A file, but not a results database."""

    kind = "not_a_database"


class DamagedError(Error):
    """A results database that cannot be read as it claims to be."""

    kind = "damaged"


class TooLargeError(Error):
    """More than the memory or the program's counts allow."""

    kind = "too_large"


class OutputError(Error):
    """An output that could not be written."""

    kind = "output"


class RefusedError(Error):
    """A path that is not a file to read, or data the program refuses."""

    kind = "refused"


class InterruptedReadError(Error):
    """A signal ended the reading."""

    kind = "interrupted"


_BY_KIND = {
    cls.kind: cls
    for cls in (
        MissingFileError,
        NotADatabaseError,
        DamagedError,
        TooLargeError,
        OutputError,
        RefusedError,
        InterruptedReadError,
    )
}


def failure(kind, path, text, code, routine):
    """The exception of a failure of the given kind (used by _keldar)."""
    return _BY_KIND.get(kind, Error)(path, text, code, routine)
