"""Searches give what the library gives for the same words."""

import pytest

import vorn

# Words and methods over both kinds of headwords: English (stored in full
# width, found by ASCII words), kana and kanji, prefixes, suffixes, words
# that match nothing.
CASES = [
    ("apple", "exact"),
    ("APPLE", "exact"),
    ("apple", "word"),
    ("a", "word"),
    ("m", "word"),
    ("ana", "endword"),
    ("e", "endword"),
    ("りんご", "exact"),
    ("林檎", "exact"),
    ("う", "word"),
    ("ご", "endword"),
    ("zzz", "exact"),
    ("zzz", "word"),
    ("music", "exact"),
    ("cafe", "word"),
]


def _expected(reference, sample_path, word, method):
    lines = reference("search", sample_path, 0, method, word)
    hits = []
    for line in lines:
        positions, heading = line.split("\t", 1)
        text, head = positions.split(" ")
        hits.append((text, head, heading))
    return hits


@pytest.mark.parametrize("word, method", CASES)
def test_hits_equal_the_librarys(sub, reference, sample_path, word, method):
    expected = _expected(reference, sample_path, word, method)
    assert bool(expected) == (word != "zzz")  # every other word is in the book
    got = sub.search(word, method=method)
    assert [(str(h.position), str(h.heading_position)) for h in got] == [(t, h) for t, h, _ in expected]
    # Headings without external characters read the same through the
    # renderer as through the library's own hooks (which show an external
    # character as "<?>", where the module gives the appendix's text).
    for h, (_, _, heading) in zip(got, expected):
        if "<?>" not in heading:
            assert h.heading == heading
        else:
            assert len(h.heading) >= len(heading) - 3


@pytest.mark.parametrize(
    "pattern, word, method",
    [("app*", "app", "word"), ("*ple", "ple", "endword"), ("*pl*", "pl", "endword"), ("apple", "apple", "exact")],
)
def test_glob_picks_the_method(sub, pattern, word, method):
    assert [h.position for h in sub.search(pattern, "glob")] == [h.position for h in sub.search(word, method)]


def test_a_hit_reads_its_entry(sub):
    [hit] = sub.search("apple")
    entry = hit.entry()
    assert entry.position == hit.position
    assert entry.heading_position == hit.heading_position
    assert entry.heading == hit.heading == "apple"
    assert entry.text.startswith("apple\n")
    [ref] = entry.references
    assert (ref.text, ref.link) == ("林檎", False)
    # The reference leads to the Japanese entry of the pair.
    assert sub.entry(ref.target).heading.startswith("りんご")


def test_search_default_method_is_exact(sub):
    assert [h.heading for h in sub.search("cat")] == ["cat"]


@pytest.mark.parametrize(
    "word, method, code",
    [
        ("", "exact", 6),           # an empty word
        ("x" * 1_000_000, "word", 4),  # 1 MB: too long a word
        ("a\0b", "exact", 5),       # a NUL
        ("apple", "keyword", 51),   # the subbook has no keyword index
        (["a"] * 6, "keyword", 62),  # too many keywords
        ([], "keyword", 61),        # no keywords
    ],
)
def test_bad_words_raise_the_librarys_code(sub, word, method, code):
    with pytest.raises(vorn.ArgumentError) as raised:
        sub.search(word, method)
    assert raised.value.code == code
    assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize("word", [b"apple", None, 12, 1.5, object(), ["apple"]])
def test_words_of_other_types_raise_type_error(sub, word):
    with pytest.raises(TypeError):
        sub.search(word)


def test_an_unknown_method_raises_value_error(sub):
    with pytest.raises(ValueError, match="unknown search method"):
        sub.search("apple", "fuzzy")


def test_a_string_the_book_cannot_hold(sub):
    # A lone surrogate is no UTF-8; a character outside JIS X 0208 and the
    # map is a bad word character.
    with pytest.raises(ValueError):
        sub.search("\ud800")
    with pytest.raises(vorn.ArgumentError) as raised:
        sub.search("\U0001F600")
    assert raised.value.code == 5


# Queries of every form the look-up layer reads.
LOOKUPS = ["dog", "Dog", "DOG", "ｄｏｇ", "inu", "いぬ", "イヌ", "ｲﾇ", "犬", "m*", "*ana", "muesli", "cafe", "neko",
           "yama", "apples", "zzz", "食べた", "a red fruit"]


@pytest.mark.parametrize("query", LOOKUPS)
def test_lookup_equals_the_layers(sub, book, reference, sample_path, query):
    expected = []
    for line in reference("lookup", sample_path, 0, 20, query):
        head, reason, heading = line.split("\t")
        rank, text, heading_position, match = head.split(" ")
        expected.append((int(rank), text, heading_position, match, reason, heading))
    got = [(h.rank, str(h.position), str(h.heading_position), h.match, h.reason, h.heading)
           for h in sub.lookup(query)]
    assert got == expected
    assert [(h.rank, h.position) for h in book.lookup(query)] == [(r, vorn.Position(t)) for r, t, *_ in expected]


def test_lookup_hits_are_ranked_and_read_their_entries(book):
    hits = book.lookup("m*", limit=3)
    assert [h.rank for h in hits] == [1, 2, 3]
    assert all(h.match == "prefix" and h.subbook.directory == "SAMPLE" for h in hits)
    [inu] = book.lookup("inu")
    assert (inu.match, inu.reason) == ("romaji", "inu → いぬ")
    assert inu.preview.startswith("dog")
    assert inu.entry().heading == inu.heading == "いぬ【犬】"
    # A search's hits have no ranking.
    [plain] = book.subbooks[0].search("いぬ")
    assert (plain.rank, plain.match, plain.reason, plain.preview) == (None, None, None, None)


@pytest.mark.parametrize("query, kind", [("", ValueError), ("   ", ValueError), ("x" * 1_000_000, ValueError),
                                         (None, TypeError), (b"dog", TypeError), (["dog"], TypeError)])
def test_bad_lookups_raise(sub, book, query, kind):
    for call in (sub.lookup, book.lookup):
        with pytest.raises(kind):
            call(query)


def test_lookup_limit(sub):
    assert len(sub.lookup("m*", limit=1)) == 1
    assert len(sub.lookup("m*", limit=2)) == 2
    for bad in (0, -1):
        with pytest.raises(ValueError):
            sub.lookup("dog", limit=bad)
    with pytest.raises(TypeError):
        sub.lookup("dog", limit="5")
