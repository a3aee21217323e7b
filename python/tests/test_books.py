"""Opening and closing books; the exception classes and their codes."""

import gc
import os

import pytest

import vorn


def test_open_gives_the_books_subbooks(book):
    assert book.kind == "EB"
    assert book.character_code == "JIS X 0208"
    assert not book.closed
    [sub] = book.subbooks
    assert (sub.index, sub.directory, sub.title) == (0, "SAMPLE", "サンプル英和和英辞典")
    assert sub.methods == ["exact", "word", "endword", "glob"]
    assert sub.has_menu and sub.has_copyright
    assert sub.fonts == [16]


def test_paths_may_be_path_like_or_bytes(sample_path, appendix_path, tmp_path):
    import pathlib

    for p in (pathlib.Path(sample_path), os.fsencode(sample_path)):
        with vorn.open(p, appendix=pathlib.Path(appendix_path)) as b:
            assert b.subbooks[0].directory == "SAMPLE"


def test_with_closes_the_book(sample_path):
    with vorn.open(sample_path) as b:
        sub = b.subbooks[0]
        hit = sub.search("apple")[0]
    assert b.closed
    assert "closed" in repr(b)
    # What was read stays; reading more raises.
    assert hit.heading == "apple"
    for call in (lambda: sub.search("apple"), hit.entry, lambda: b.subbooks, lambda: sub.menu(),
                 lambda: sub.entries().__next__(), lambda: b.kind):
        with pytest.raises(vorn.ArgumentError) as raised:
            call()
        assert raised.value.code == 32  # book not bound
        assert isinstance(raised.value, ValueError)


def test_close_twice_and_an_entry_outliving_its_book(sample_path):
    b = vorn.open(sample_path)
    entry = b.subbooks[0].search("music")[0].entry()
    b.close()
    b.close()
    del b
    gc.collect()
    assert entry.heading == "music"
    assert "♪" not in entry.text  # without the appendix the character shows as its placeholder
    assert "{z:B121}" in entry.text
    with pytest.raises(vorn.ArgumentError):
        entry.gaiji[0].image()


def test_a_book_dropped_without_close_is_released(sample_path):
    for _ in range(50):
        vorn.open(sample_path).subbooks[0].search("apple")
    gc.collect()


@pytest.mark.parametrize(
    "make, code",
    [
        (lambda tmp: tmp, 8),                          # a directory without a catalogue
        (lambda tmp: tmp / "missing", 8),              # nothing there
        (lambda tmp: _file(tmp / "plain", b"x"), 8),   # a file, not a directory
        (lambda tmp: _file(tmp / "CATALOG", b"\x00\x01junk"), 14),  # a cut-off catalogue
    ],
)
def test_a_path_that_is_not_a_book_raises_a_file_error(tmp_path, make, code):
    path = make(tmp_path)
    if code == 14:
        path = tmp_path
    with pytest.raises(vorn.FileError) as raised:
        vorn.open(path)
    e = raised.value
    assert isinstance(e, OSError) and isinstance(e, vorn.Error)
    assert e.code == code
    assert e.message == vorn.error_message(code)
    assert str(e).endswith(e.message)


def _file(path, data):
    path.write_bytes(data)
    return path


def test_messages_are_the_librarys(reference):
    for code in (0, 4, 8, 29, 32, 51, 63):
        assert vorn.error_message(code) == reference("error", code)[0]


@pytest.mark.parametrize(
    "kwargs, kind",
    [
        ({"appendix": "/nonexistent"}, vorn.FileError),
        ({"maps": "/nonexistent.map"}, vorn.FileError),
        ({"maps": {"NOSUCH": "/dev/null"}}, ValueError),
        ({"maps": {7: "/dev/null"}}, ValueError),
        ({"appendix": 12}, TypeError),
        ({"maps": 1.5}, TypeError),
    ],
)
def test_bad_open_arguments_raise(sample_path, kwargs, kind):
    with pytest.raises(kind):
        vorn.open(sample_path, **kwargs)


def test_bad_path_types_raise_type_error():
    for bad in (None, 12, ["x"]):
        with pytest.raises(TypeError):
            vorn.open(bad)
    with pytest.raises(ValueError):
        vorn.open("a\0b")


def test_a_map_given_to_open_maps_the_characters(sample_path, tmp_path):
    m = tmp_path / "mine.map"
    m.write_text("zB123\tu2600\nzB124\tu2665\n")
    for maps in (str(m), {"SAMPLE": m}, {0: m}):
        with vorn.open(sample_path, maps=maps) as b:
            entries = {e.heading: e for e in b.subbooks[0].entries()}
        assert "☀" in entries["sun"].text and "{z:B123}" not in entries["sun"].text
        assert "♥" in entries["heart"].text
        # Mapped characters are text: they are no longer external characters.
        assert entries["sun"].gaiji == []
        assert [g.code for g in entries["music"].gaiji] == [0xB121]


def test_the_default_map_beside_the_book_is_used(book_copy):
    (book_copy / "SAMPLE.map").write_text("zB123\tu2600\n")
    with vorn.open(book_copy) as b:
        [sun] = b.subbooks[0].search("sun")
        assert "☀" in sun.entry().text
