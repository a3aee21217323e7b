"""Entries: every entry once with its keys, equal to vexport's records;
renderings, references, external characters and media."""

import json
import struct
import subprocess

import pytest

import vorn


@pytest.fixture(scope="module")
def exported(vexport, sample_path, tmp_path_factory):
    media = tmp_path_factory.mktemp("media")
    out = subprocess.run(
        [vexport, "-q", "-a", sample_path + "-appendix", "--media", str(media), sample_path],
        capture_output=True, text=True, check=True,
    ).stdout
    records = [json.loads(line) for line in out.splitlines()]
    return [r for r in records if r["type"] == "entry"], {r["type"]: r for r in records}, media


def test_entries_are_vexports_records(sub, exported):
    entries, _, _ = exported
    got = list(sub.entries())
    assert len(got) == len(entries) > 50
    for e, r in zip(got, entries):
        assert str(e.position) == r["position"]
        assert str(e.heading_position) == r["heading_position"]
        assert e.heading == r["heading"]
        assert e.text == r["text"]
        assert [(k.index, k.text) for k in e.keys] == [(k["index"], k["key"]) for k in r["keys"]]
        assert [(x.text, str(x.target)) for x in e.references] == [(x["text"], x["target"]) for x in r["references"]]
        assert [(g.code, g.wide, g.text or "") for g in e.gaiji] == [
            (int(g["code"], 16), bool(g["wide"]), g.get("text") or "") for g in r["gaiji"]
        ]
        assert [(m.kind, str(m.position)) for m in e.media] == [(m["kind"], m["position"]) for m in r["media"]]


def test_each_entry_comes_once_in_text_order(sub):
    positions = [e.position for e in sub.entries()]
    assert positions == sorted(positions)
    assert len(set(positions)) == len(positions)


def test_every_key_of_every_index_is_there(sub):
    keys = {(k.index, k.text) for e in sub.entries() for k in e.keys}
    # Each search word finds the entry that holds its key.
    by_position = {e.position: e for e in sub.entries()}
    for word, index in [("りんご", "word"), ("林檎", "endword"), ("ＲＡＩＮＢＯＷ", "word"), ("にじ", "endword")]:
        assert (index, word) in keys
        hits = sub.search(word, "exact")
        assert any((index, word) in {(k.index, k.text) for k in by_position[h.position].keys} for h in hits)


def test_two_iterators_do_not_disturb_each_other(sub):
    a, b = sub.entries(), sub.entries()
    first = next(a)
    sub.search("apple")
    assert next(b).position == first.position
    assert len(list(a)) + 1 == len(list(sub.entries()))


def test_menu_and_copyright_are_vexports(sub, exported):
    _, by_type, _ = exported
    menu, notice = sub.menu(), sub.copyright()
    assert menu.text == by_type["menu"]["text"] and str(menu.position) == by_type["menu"]["position"]
    assert notice.text == by_type["copyright"]["text"]
    assert menu.heading == "" and menu.heading_position is None
    assert menu.references  # the menu leads to entries
    for ref in menu.references:
        sub.entry(ref.target)


def test_media_bytes_equal_the_stored_files(sub, exported):
    _, _, media_dir = exported
    seen = set()
    for e in sub.entries():
        for m in e.media:
            data = m.read()
            seen.add(m.kind)
            if m.kind == "bmp":
                assert data[:2] == b"BM" and struct.unpack("<I", data[2:6])[0] == len(data)
                name = f"SAMPLE-picture-{m.position.page:x}-{m.position.offset:x}.bmp"
            elif m.kind == "jpeg":
                assert data[:2] == b"\xff\xd8"
                name = f"SAMPLE-picture-{m.position.page:x}-{m.position.offset:x}.jpg"
            elif m.kind == "wave":
                assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
                assert struct.unpack("<I", data[4:8])[0] == len(data) - 8
                assert m.last is not None and m.last > m.position
                name = f"SAMPLE-sound-{m.position.page:x}-{m.position.offset:x}.wav"
            else:
                assert m.kind == "midi" and data[:4] == b"MThd"
                name = f"SAMPLE-sound-{m.position.page:x}-{m.position.offset:x}.mid"
            assert data == (media_dir / name).read_bytes()
    assert seen == {"bmp", "jpeg", "wave", "midi"}


def test_html_is_the_renderers(sub):
    [hit] = sub.search("apple")
    e = hit.entry()
    assert e.html.startswith('<span class="narrow">apple</span><br>')
    assert '<span class="reference" data-target="3:0">林檎</span>' in e.html
    html = e.to_html(reference_url=lambda p: f"#p{p.page:x}-{p.offset:x}")
    assert '<a class="reference" href="#p3-0" data-target="3:0">林檎</a>' in html


def test_to_html_with_urls_for_gaiji_and_media(sub):
    [sun] = sub.search("sun")
    html = sun.entry().to_html(gaiji_url=lambda g: f"g/{g.code:04X}.gif")
    assert '<img class="gaiji wide" src="g/B123.gif" alt="{z:B123}"' in html
    [bell] = sub.search("bell")
    html = bell.entry().to_html(media_url=lambda m: None if m.kind == "midi" else f"m/{m.position}.{m.kind}")
    assert 'src="m/5c:0.wave"' in html
    with pytest.raises(ZeroDivisionError):
        bell.entry().to_html(media_url=lambda m: 1 / 0)


def test_gaiji_with_the_appendix_text_and_images(sub):
    entries = {e.heading: e for e in sub.entries()}
    [note] = entries["music"].gaiji
    assert (note.code, note.wide, note.text, note.placeholder) == (0xB121, True, "♪", "{z:B121}")
    assert "♪" in entries["music"].text
    [sun] = entries["sun"].gaiji
    assert sun.text is None and "{z:B123}" in entries["sun"].text
    gif = sun.image()
    assert gif[:6] == b"GIF89a" and len(gif) == 314
    assert sun.image(16, "xbm") == sub.font(16).glyph(0xB123, wide=True, format="xbm")
    rows = sun.image(format="rows")
    assert len(rows) == 16 and all(len(r) == 16 for r in rows)
    assert rows[7][:2] == [True, True]  # the sun's rays at the left edge


@pytest.mark.parametrize("format, size", [("gif", 186), ("xbm", 198), ("xpm", 269), ("bitmap", 16)])
def test_font_images_have_the_librarys_sizes(sub, format, size):
    font = sub.font(16)
    assert font.height == 16
    assert font.narrow == (0xA121, 0xA124) and font.wide == (0xB121, 0xB124)
    assert len(font.glyph(0xA121, format=format)) == size


def test_font_bitmap_and_rows_agree(sub):
    font = sub.font()
    bits = font.glyph(0xA121, format="bitmap")
    rows = font.glyph(0xA121, format="rows")
    assert rows == [[bool(b >> (7 - x) & 1) for x in range(8)] for b in bits]


@pytest.mark.parametrize(
    "call, kind, code",
    [
        (lambda s: s.font(24), vorn.ArgumentError, 48),
        (lambda s: s.font(16).glyph(0xA200), vorn.ArgumentError, 49),
        (lambda s: s.font(16).glyph(-1), vorn.ArgumentError, 49),
        (lambda s: s.font(16).glyph(0x7FFFFFFF), vorn.ArgumentError, 49),
    ],
)
def test_font_errors(sub, call, kind, code):
    with pytest.raises(kind) as raised:
        call(sub)
    assert raised.value.code == code


def test_an_unknown_image_format_raises(sub):
    with pytest.raises(ValueError):
        sub.font().glyph(0xA121, format="png")
