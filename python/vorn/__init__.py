"""Reading Japanese CD-ROM reference books (EB, EBG, EBXA and EPWING).

Open a book, look words up, search its indexes or walk all its entries::

    import vorn

    with vorn.open("/media/cdrom") as book:
        for hit in book.lookup("食べた"):
            print(hit.rank, hit.heading, hit.reason, hit.preview)
        sub = book.subbooks[0]
        for hit in sub.search("apple", method="word"):
            print(hit.position, hit.heading)
            print(hit.entry().text)

Classes: Book (vorn.open), Subbook, Hit, Entry, Key, Reference, Gaiji,
Media, Font and the value type Position ("5b:23e").

Every failure of the library raises vorn.Error, with the library's
``code`` and ``message``: a FileError (also an OSError) when a file of
the book cannot be opened, read or understood, an ArgumentError (also a
ValueError) for a bad word, number or state (a closed book among them),
an OutOfMemoryError (also a MemoryError) when memory runs out.

Calls into the library release the GIL: threads may read different books
at the same time; one book is read by one thread at a time.
"""

from . import _vorn


class Error(Exception):
    """A failure of the library.

    ``code`` is the library's error code, ``message`` its message; the
    text of the exception may say first what was being read.
    """

    code: int = 0
    message: str = ""


class FileError(Error, OSError):
    """A file of the book could not be opened, read, positioned or understood."""


class ArgumentError(Error, ValueError):
    """A bad argument or state: a word no index can hold, a subbook, font or
    search that does not exist, a closed book."""


class OutOfMemoryError(Error, MemoryError):
    """The library ran out of memory; the call may simply be made again."""


_vorn._set_error_classes(Error, FileError, ArgumentError, OutOfMemoryError)

from ._vorn import Book, Entry, Font, Gaiji, Hit, Key, Media, Position, Reference, Subbook, error_message, open

for _class in (Position, Book, Subbook, Hit, Entry, Key, Reference, Gaiji, Media, Font):
    _class.__module__ = __name__
for _function in (open, error_message):
    try:
        _function.__module__ = __name__
    except (AttributeError, TypeError):
        pass
del _class, _function

__all__ = [
    "open", "error_message", "Error", "FileError", "ArgumentError", "OutOfMemoryError",
    "Position", "Book", "Subbook", "Hit", "Entry", "Key", "Reference", "Gaiji", "Media", "Font",
]
__version__ = _vorn.__version__  # the library's
