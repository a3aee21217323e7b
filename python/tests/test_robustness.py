"""Positions; damaged books, positions past the end and random arguments
give clear exceptions, never a crash; two threads with two books."""

import concurrent.futures
import os
import pickle
import random

import pytest

import vorn


def test_position_is_a_value():
    p = vorn.Position(0x5B, 0x23E)
    assert (p.page, p.offset) == (0x5B, 0x23E)
    assert str(p) == "5b:23e"
    assert repr(p) == "Position(0x5b, 0x23e)"
    assert vorn.Position("5b:23e") == vorn.Position.parse("5B:23E") == p
    assert eval(repr(p), {"Position": vorn.Position}) == p
    assert hash(p) == hash(vorn.Position(0x5B, 0x23E))
    assert len({p, vorn.Position("5b:23e"), vorn.Position(1, 0)}) == 2
    assert vorn.Position(1, 5) < vorn.Position(1, 6) < vorn.Position(2, 0)
    assert sorted([vorn.Position(3, 0), vorn.Position(1, 7)]) == [vorn.Position(1, 7), vorn.Position(3, 0)]
    assert pickle.loads(pickle.dumps(p)) == p
    assert p != "5b:23e"
    with pytest.raises(AttributeError):
        p.page = 1


@pytest.mark.parametrize("text", ["", ":", "5b", "5b:", ":23e", "5b:800", "g:0", "5b:23e:1", " 5b:23e", "-1:0",
                                  "1:-1", "123456789:0", "\u0661:0"])
def test_bad_position_texts_raise_value_error(text):
    with pytest.raises(ValueError):
        vorn.Position(text)


@pytest.mark.parametrize("page, offset", [(-1, 0), (0, 2048), (0, -1), (2**31, 0)])
def test_bad_position_numbers_raise_value_error(page, offset):
    with pytest.raises(ValueError):
        vorn.Position(page, offset)


@pytest.mark.parametrize("position", ["100000:0", "0:0", "7fffffff:7ff"])
def test_a_position_past_the_end_raises(sub, position):
    with pytest.raises(vorn.Error) as raised:
        sub.entry(vorn.Position(position))
    assert raised.value.code in (17, 23, 29)  # read, seek or format of the text file
    # The subbook is still usable.
    assert sub.search("apple")[0].heading == "apple"


def _damage(path, keep=None, garbage=None):
    data = path.read_bytes()
    if keep is not None:
        data = data[:keep]
    if garbage is not None:
        at, rng = garbage
        data = bytearray(data)
        for i in range(at, len(data), 7):
            data[i] = rng.randrange(256)
        data = bytes(data)
    path.write_bytes(data)


@pytest.mark.parametrize("keep", [0, 100, 2048, 4096, 30000])
def test_a_cut_off_text_file_raises_file_errors(book_copy, keep):
    _damage(book_copy / "SAMPLE" / "START", keep=keep)
    _walk_everything(book_copy)


@pytest.mark.parametrize("seed", range(4))
def test_a_scrambled_text_file_raises_file_errors(book_copy, seed):
    _damage(book_copy / "SAMPLE" / "START", garbage=(seed * 101, random.Random(seed)))
    _walk_everything(book_copy)


def _walk_everything(path):
    """Every call on a damaged book either works or raises vorn.Error."""
    try:
        book = vorn.open(path)
    except vorn.FileError:
        return
    with book:
        for sub in book.subbooks:
            for call in (lambda: sub.methods, lambda: list(sub.entries()), lambda: sub.menu(),
                         lambda: sub.copyright(), lambda: sub.search("apple", "word"),
                         lambda: sub.search("a", "word"), lambda: sub.fonts):
                try:
                    result = call()
                except vorn.Error:
                    continue
                for e in result if isinstance(result, list) else [result] if result else []:
                    if isinstance(e, vorn.Hit):
                        try:
                            e = e.entry()
                        except vorn.Error:
                            continue
                    if isinstance(e, vorn.Entry):
                        e.text, e.html, e.references, e.keys
                        for m in e.media:
                            try:
                                m.read()
                            except (vorn.Error, ValueError):
                                pass


def test_entries_raise_for_an_unreadable_entry_and_go_on(damaged_path):
    with vorn.open(damaged_path) as b:
        it = b.subbooks[0].entries()
        steps = []
        while True:
            try:
                steps.append(next(it).heading)
            except StopIteration:
                break
            except vorn.FileError as e:
                steps.append((e.code, str(e).split(":")[0]))
        assert steps == ["ＯＮＥ", "ＴＷＯ", "ＴＨＲＥＥ", "ＦＯＵＲ", (29, "entry 1f4"), (29, "entry 258")]
        with pytest.raises(StopIteration):
            next(it)


def test_a_hit_with_an_unreadable_heading_stands(damaged_path):
    with vorn.open(damaged_path) as b:
        sub = b.subbooks[0]
        [hit] = sub.search("ghost")
        assert hit.position == vorn.Position(500, 0)
        for call in (lambda: hit.heading, hit.entry):
            with pytest.raises(vorn.FileError) as raised:
                call()
            assert raised.value.code == 29
        assert "unreadable" in repr(hit)
        assert [h.heading for h in sub.search("o", "word")] == ["ＯＮＥ"]


def test_an_unselectable_subbook_ends_entries_after_raising(book_copy):
    # Cut off: the subbook's text file cannot even be selected.
    start = book_copy / "SAMPLE" / "START"
    start.write_bytes(start.read_bytes()[: 30 * 2048])
    with vorn.open(book_copy) as b:
        it = b.subbooks[0].entries()
        with pytest.raises(vorn.FileError):
            next(it)
        with pytest.raises(StopIteration):
            next(it)


def test_random_arguments_raise_clear_exceptions(sub):
    rng = random.Random(237)
    words = [None, b"x", 0, -1, 2**70, 1.5, [], ["a", 1], "", "a", "x" * 5000, "\0", "*", "**", "*a*", "漢字",
             "ｱ", "\U0010FFFF", " ", "a b c", object()]
    methods = ["exact", "word", "endword", "keyword", "glob", "", "EXACT", None, 3]
    allowed = (vorn.Error, TypeError, ValueError)
    for _ in range(400):
        word, method = rng.choice(words), rng.choice(methods)
        try:
            hits = sub.search(word, method)
        except allowed:
            continue
        for h in hits[:3]:
            h.entry().text
    for _ in range(300):
        args = [rng.choice([rng.randrange(-5, 2**31), rng.randrange(0, 0x60), None, "1:0", 1.5])
                for _ in range(rng.randrange(0, 3))]
        for call in (sub.entry, vorn.Position, sub.font().glyph, sub.font):
            try:
                result = call(*args)
            except allowed:
                continue
            if isinstance(result, vorn.Position):
                try:
                    sub.entry(result).text
                except allowed:
                    pass


def _export(path, appendix, word):
    with vorn.open(path, appendix=appendix) as b:
        sub = b.subbooks[0]
        out = []
        for _ in range(5):
            out.append([(str(e.position), e.heading, e.text, e.html) for e in sub.entries()])
            out.append([(str(h.position), h.entry().text) for h in sub.search(word, "word")])
            out.append([(h.rank, str(h.position), h.reason, h.preview) for h in b.lookup(word + "*")])
            out.append([g.image() for e in sub.entries() for g in e.gaiji])
        return out


def test_threads_with_books_of_their_own(sample_path, appendix_path, tmp_path):
    import shutil

    other = tmp_path / "other"
    shutil.copytree(sample_path, other)
    jobs = [(sample_path, appendix_path, "a"), (str(other), None, "m")] * 2
    alone = [_export(*job) for job in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        futures = [pool.submit(_export, *job) for job in jobs]
        together = [f.result(timeout=120) for f in futures]
    assert together == alone


def test_threads_sharing_one_book(book):
    sub = book.subbooks[0]
    expected = [(str(e.position), e.text) for e in sub.entries()]

    def work(_):
        return [(str(e.position), e.text) for e in sub.entries()]

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for result in pool.map(work, range(8)):
            assert result == expected
