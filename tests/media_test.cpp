// Colour pictures and sounds: the interpreter's media regions, reading the
// objects in every storage form, listing the colour-picture area, and
// damaged positions, headers and areas.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "book_writer.h"
#include "media_writer.h"
#include "process.h"
#include "records.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// ------------------------------------------------------------ test media

std::string run_ok(const std::vector<std::string> &argv) {
    // A bad exit status is reported with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The caller therefore still gets whatever was printed, and its own
    // comparison goes on.
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// Pictures made by ImageMagick at test time, once per run.
struct Media {
    // Whole files as byte strings, so the tests can compare what the library returns byte for
    // byte.
    std::string bmp, jpeg, wave, wave_list, midi;
    // The files are read into memory here because the directory belongs to this constructor alone.
    // The plasma image is random, so the JPEG differs from run to run and no test can hold its
    // size or bytes as a constant.
    Media() {
        TempDir dir;
        run_ok({"/usr/bin/convert", "-size", "23x11", "gradient:red-blue", dir.path + "/a.bmp"});
        run_ok({"/usr/bin/convert", "-size", "31x17", "plasma:fractal", "-quality", "80", dir.path + "/a.jpg"});
        bmp = read_file(dir.path + "/a.bmp");
        jpeg = read_file(dir.path + "/a.jpg");
        wave = wave_file(8000, 1, 16, 2001);
        wave_list = wave_file(11025, 2, 8, 777, true);
        midi = midi_file(7);
    }
};
const Media &media() {
    // Built at the first call and then shared by the tests in this process. That matters for the
    // random JPEG: the book's contents and the expected bytes have to come from the same object.
    static const Media m;
    return m;
}

// The picture's size as ImageMagick reads it, "23x11".
std::string picture_size(const std::string &bytes, const char *suffix) {
    // The bytes go through a file because identify reads one. If it rejects the picture, run_ok
    // reports the exit status as well as the caller's failed comparison.
    TempDir dir;
    const std::string path = dir.path + "/picture." + suffix;
    write_file(path, bytes);
    return run_ok({"/usr/bin/identify", "-format", "%wx%h", path});
}

// ------------------------------------------------------------ the book

// A text file: index table; colour-picture area (BMP, JPEG, the BMP again,
// an unreferenced JPEG made in code); sound area (WAVE, WAVE with a LIST
// chunk, MIDI); entries; a menu with an in-line picture.
struct MediaBook {
    // In the order given to the area builder: 0 and 2 hold the same BMP at two places, 1 is the
    // ImageMagick JPEG, 3 the JPEG that no entry refers to.
    std::vector<Position> pictures;
    // Kind with first and last position, in the order WAVE, WAVE with LIST, MIDI.
    std::vector<SoundSpan> sounds;
    std::vector<Position> entries;
    Position menu{};
    std::string text_file;
    std::vector<std::string> entry_bytes;
    std::vector<std::string> expected;  // default-hookset text of each entry
};

// The order of building matters. Media areas come first, because entries embed the positions of
// pictures and sounds; entries come before the menu, which refers to the first entry's page; the
// index entry needs the menu's page; build() runs last, when everything has been added.
MediaBook media_book() {
    const Media &m = media();
    MediaBook b;
    TextFileBuilder file;
    b.pictures = add_color_picture_area(file, {m.bmp, m.jpeg, m.bmp, jpeg_file(16, 16, 5)});
    b.sounds = add_sound_area(file, {{VORN_MEDIA_WAVE, m.wave}, {VORN_MEDIA_WAVE, m.wave_list},
                                     {VORN_MEDIA_MIDI, m.midi}});
    // References into b.sounds, so that vector must not grow while they are in use.
    const SoundSpan &w = b.sounds[0], &wl = b.sounds[1], &mid = b.sounds[2];
    std::vector<EntryText> entries = {
        // a captioned picture, an in-line one (empty caption), a sound
        EntryText().text("図").newline().color_graphic_start(VORN_MEDIA_BMP, b.pictures[0]).text("赤と青")
            .color_graphic_end().color_graphic_start(VORN_MEDIA_JPEG, b.pictures[1]).color_graphic_end()
            .text("音").sound_file_start(VORN_MEDIA_WAVE, w.first, w.last).text("［音］").sound_file_end()
            .newline().end(),
        // the same picture referred to a second time, a MIDI, a region at the very end
        EntryText().text("再").color_graphic_start(VORN_MEDIA_BMP, b.pictures[0]).text("同じ").color_graphic_end()
            .sound_file_start(VORN_MEDIA_MIDI, mid.first, mid.last).text("曲").sound_file_end()
            .sound_file_start(VORN_MEDIA_WAVE, wl.first, wl.last).sound_file_end().end(),
    };
    for (const EntryText &e : entries) {
        // append() gives the page on which the text was put, and the text starts at offset 0 of
        // that page.
        b.entries.push_back(Position{file.append(e.bytes()), 0});
        b.entry_bytes.push_back(e.bytes());
        b.expected.push_back(e.expected());
    }
    // Uses the third picture, the second copy of the BMP, so that this position too is referred to
    // from text.
    EntryText menu = EntryText().text("目次").color_graphic_start(VORN_MEDIA_BMP, b.pictures[2]).color_graphic_end()
                         .reference_start().text("図").reference_end(unsigned(b.entries[0].page), 0).end();
    b.menu = Position{file.append(menu.bytes()), 0};
    file.add_index_entry(IndexEntry{0x01, unsigned(b.menu.page)});
    b.text_file = file.build();
    return b;
}

// ------------------------------------------------------------ hooks

std::vector<std::string> events;

// Logs a call as the hook code with its arguments in brackets, such as "42(2,9,318)", or "43()"
// when there are none. The emptied workspace means that the hook adds no text, so output with and
// without it can be compared directly.
int record(Book *, Appendix *, char *workspace, HookCode code, int argc, const int *argv) {
    std::string e = std::to_string(code) + "(";
    for (int i = 0; i < argc; ++i) e += (i ? "," : "") + std::to_string(argv[i]);
    events.push_back(e + ")");
    workspace[0] = '\0';
    return 0;
}

// Hooks 42-45 recording, the rest as by default.
Hookset media_hookset() {
    Hookset set;
    // The defaults have to be filled in first; done after the loop, this would overwrite the
    // recording functions.
    vorn_initialize_hookset(&set);
    for (int code : {VORN_HOOK_COLOR_PICTURE_START, VORN_HOOK_COLOR_PICTURE_END, VORN_HOOK_SOUND_FILE_START,
                     VORN_HOOK_SOUND_FILE_END})
        set.hooks[code].function = record;
    return set;
}

// State shared by the media tests. A test calls open() to write a book and bind it, then reads
// through text(), picture() and sound(). GoogleTest makes a new fixture for each test, so the book
// and directory are not carried over, while the globals events and kanji_mode are and need SetUp
// and TearDown.
struct MediaFixture : testing::Test {
    TempDir dir;
    BookGuard book;
    // The default book, built from the shared media. Its positions hold only while open() is given
    // no other text file.
    MediaBook layout = media_book();
    int saved_kanji_mode = 0;

    void SetUp() override {
        saved_kanji_mode = kanji_mode;
        // The expected texts are EUC strings, and the output code is a global setting, so it is
        // set here and put back in TearDown.
        kanji_mode = VORN_KANJI_EUC;
        events.clear();
    }
    void TearDown() override { kanji_mode = saved_kanji_mode; }

    // Writes a text file in the given storage form to a new directory and selects its subbook;
    // without text_file the layout's own is used. May be called repeatedly in a test. A failed
    // ASSERT leaves only this function, so the test itself runs on.
    void open(TextStorage storage = TextStorage::plain, int level = 0, const std::string *text_file = nullptr) {
        // The old book is let go before its directory is exchanged, so it is not still bound to
        // files that are about to be replaced.
        vorn_clear(book.get());
        TempDir fresh;
        // After the swap the fixture owns the new path, and the previous one goes out of scope
        // with the local object when open() returns.
        std::swap(dir.path, fresh.path);
        write_stored_text_book(dir.path, text_file ? *text_file : layout.text_file, storage, level);
        ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
    }

    // Seeks and then collects the text in chunks until the reader returns 0 or fails. A failure is
    // reported and the text so far returned. Events are not cleared, so hook calls add up over
    // several calls.
    std::string text(const Position &at, Hookset *hooks = nullptr, int chunk = 2047) {
        EXPECT_EQ(vorn_seek(book.get(), &at), 0);
        std::string out;
        // One byte more than the reader is told it may fill.
        std::vector<char> buffer(std::size_t(chunk) + 1);
        // The limit keeps a reader that never reaches the end from hanging the test.
        for (int calls = 0; calls < 100000; ++calls) {
            const int n = vorn_text(book.get(), nullptr, hooks, buffer.data(), chunk);
            EXPECT_GE(n, 0) << vorn_error;
            if (n <= 0) return out;
            out.append(buffer.data(), std::size_t(n));
        }
        return out;
    }

    // A whole object read in pieces of the given size.
    std::string picture(const Position &at, int piece) {
        std::string out;
        std::vector<char> buffer(static_cast<std::size_t>(piece));
        // The bytes collected so far are the next offset. An object of 2500 bytes in pieces of
        // 1000 is read at 0, 1000 and 2000, and the read at 2500 gives 0 and ends the loop. An
        // error ends it too, leaving a short result for the caller's comparison to catch.
        for (int n; (n = vorn_read_color_picture(book.get(), &at, int(out.size()), buffer.data(), piece)) > 0;)
            out.append(buffer.data(), std::size_t(n));
        return out;
    }
    std::string sound(const SoundSpan &s, int piece) {
        std::string out;
        std::vector<char> buffer(static_cast<std::size_t>(piece));
        // Same scheme as picture(), but a sound is named by its kind and both ends. Offsets count
        // in the finished file, so for a WAVE they include the rebuilt header.
        for (int n; (n = vorn_read_sound(book.get(), s.kind, &s.first, &s.last, int(out.size()), buffer.data(),
                                         piece)) > 0;)
            out.append(buffer.data(), std::size_t(n));
        return out;
    }
};

// The two examples of the format note, byte for byte, and what the hooks get.
TEST_F(MediaFixture, TheEscapesAreLaidOutAsBooksStoreThem) {
    const std::string picture = EntryText().color_graphic_start(VORN_MEDIA_JPEG, Position{9, 318}).bytes();
    // The last six bytes are the position in decimal digits, two to a byte: page 9 is 00 00 00 09
    // and offset 318 is 03 18. The explicit length 20 is needed because the literal contains zero
    // bytes, at which a plain conversion would stop.
    EXPECT_EQ(picture, std::string("\x1F\x4D\x12\x09\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x09\x03\x18",
                                   20));
    const std::string sound =
        EntryText().sound_file_start(VORN_MEDIA_MIDI, Position{12, 833}, Position{12, 900}).text("曲").sound_file_end()
            .bytes();
    // Two positions in the same digit form: 00 00 00 12 08 33 for page 12, offset 833, and 00 00
    // 00 12 09 00 for page 12, offset 900. Then comes the caption 曲 as 36 4A, and the closing
    // escape.
    EXPECT_EQ(sound, std::string("\x1F\x4A\x00\x02\x00\x00\x00\x00\x00\x12\x08\x33\x00\x00\x00\x12\x09\x00\x36\x4A"
                                 "\x1F\x6A",
                                 22));
    const std::string entry = EntryText().text("あ").raw(picture).text("図").color_graphic_end().raw(sound).end().bytes();
    const std::string file = text_file_bytes({entry}, nullptr);
    // The index table fills page 1, so the single entry begins at page 2, offset 0.
    open(TextStorage::plain, 0, &file);
    Hookset hooks = media_hookset();
    EXPECT_EQ(text(Position{2, 0}, &hooks), euc("あ図曲"));
    // The hooks get plain numbers, not digit pairs: the stored 03 18 arrives as 318. The kind
    // comes first, then one position for a picture or two for a sound.
    EXPECT_EQ(testing::PrintToString(events),
              testing::PrintToString(std::vector<std::string>{"42(2,9,318)", "43()", "44(4,12,833,12,900)", "45()"}));
}

TEST_F(MediaFixture, CaptionsAreTextAndTheEscapesPrintNothingByDefault) {
    open();
    Hookset hooks = media_hookset();
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        SCOPED_TRACE(i);
        // Default hookset, every buffer size: the fast path and the event
        // loop give the same text.
        for (int chunk : {2, 3, 7, 2047}) EXPECT_EQ(text(layout.entries[i], nullptr, chunk), layout.expected[i]);
        // Only this pass uses the recording hooks, so each entry is logged once although it is
        // read five times.
        EXPECT_EQ(text(layout.entries[i], &hooks), layout.expected[i]);
    }
    const Position &p0 = layout.pictures[0], &p1 = layout.pictures[1];
    const SoundSpan &w = layout.sounds[0], &m = layout.sounds[2], &wl = layout.sounds[1];
    auto at = [](int kind, const Position &p) {
        return "42(" + std::to_string(kind) + "," + std::to_string(p.page) + "," + std::to_string(p.offset) + ")";
    };
    auto span = [](const SoundSpan &s) {
        return "44(" + std::to_string(s.kind) + "," + std::to_string(s.first.page) + "," +
               std::to_string(s.first.offset) + "," + std::to_string(s.last.page) + "," +
               std::to_string(s.last.offset) + ")";
    };
    // Both entries in reading order. The second one plays the MIDI before the WAVE with the LIST
    // chunk, so the order differs from that in the sound area.
    const std::vector<std::string> expected = {
        at(VORN_MEDIA_BMP, p0), "43()", at(VORN_MEDIA_JPEG, p1), "43()", span(w), "45()",
        at(VORN_MEDIA_BMP, p0), "43()", span(m), "45()", span(wl), "45()",
    };
    EXPECT_EQ(testing::PrintToString(events), testing::PrintToString(expected));
    events.clear();
    EXPECT_EQ(text(layout.menu, &hooks), euc("目次図"));
    // The start and end of the in-line picture. The reference in the menu leaves no event, since
    // only the four media hooks record.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(MediaFixture, RegionsFollowTheSkipAndStopCodeRules) {
    // No object lies at this position. The text only carries it to the hooks, so the regions can
    // be tested in a book without media areas.
    const Position somewhere{3, 5};
    const EntryText region = EntryText().color_graphic_start(VORN_MEDIA_BMP, somewhere).text("絵").color_graphic_end();
    const EntryText sound =
        EntryText().sound_file_start(VORN_MEDIA_WAVE, somewhere, Position{3, 9}).text("音").sound_file_end();
    // The entries start at pages 2, 3 and 4, in this order.
    const std::vector<std::string> entries = {
        // inside a skip region: nothing shows, no hook runs
        EntryText().text("前").skip(0x35, EntryText().raw(region.bytes()).raw(sound.bytes())).text("後").end().bytes(),
        // a stop code inside a caption ends the text there
        EntryText().text("前").color_graphic_start(VORN_MEDIA_BMP, somewhere).text("絵").keyword_start(1)
            .text("後").keyword_end().color_graphic_end().end().bytes(),
        // the rest of the group still opens skip regions
        EntryText().text("前").skip(0x4B, EntryText().text("隠")).skip(0x4E, EntryText().text("隠")).text("後")
            .end().bytes(),
    };
    const std::string file = text_file_bytes(entries, nullptr);
    open(TextStorage::plain, 0, &file);
    Hookset hooks = media_hookset();
    EXPECT_EQ(text(Position{2, 0}, &hooks), euc("前後"));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(text(Position{3, 0}, &hooks), euc("前絵"));
    // Only the picture's start is logged: the stop code ends the text before the end of the
    // caption is reached, so hook 43 does not run.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(text(Position{4, 0}, &hooks), euc("前後"));
}

// Cuts the entry after each possible number of bytes, from none to all. Only the complete entry,
// with its end escape, may finish with 0; a cut in an escape, its arguments or the plain text has
// to give -1, with the default hooks and with the recording ones.
TEST_F(MediaFixture, EscapesCutShortAreFormatErrors) {
    const std::string entry =
        EntryText().text("あ").color_graphic_start(VORN_MEDIA_JPEG, Position{9, 318}).text("図").color_graphic_end()
            .sound_file_start(VORN_MEDIA_WAVE, Position{3, 4}, Position{5, 6}).sound_file_end().end().bytes();
    for (std::size_t length = 0; length <= entry.size(); ++length) {
        SCOPED_TRACE(length);
        // The entry is not padded to a page, so the file really ends at the cut; with padding the
        // reader would find more bytes after it.
        const std::string file = index_table_page({}) + entry.substr(0, length);
        open(TextStorage::plain, 0, &file);
        Hookset hooks = media_hookset();
        // The cast gives both list elements the same type, without which the loop's list type
        // could not be deduced.
        for (Hookset *h : {static_cast<Hookset *>(nullptr), &hooks}) {
            const Position at{2, 0};
            ASSERT_EQ(vorn_seek(book.get(), &at), 0);
            char buffer[8];
            int n;
            // Reads to the end in small steps and keeps only the last result, which tells a proper
            // end (0) from an error (-1).
            while ((n = vorn_text(book.get(), nullptr, h, buffer, 7)) > 0) {
            }
            if (length == entry.size()) {
                EXPECT_EQ(n, 0);
            } else {
                EXPECT_EQ(n, -1);
                EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
            }
        }
    }
}

// ------------------------------------------------------------ reading

TEST_F(MediaFixture, ObjectsComeBackAsTheyWereGivenInEveryStorage) {
    const Media &m = media();
    // Must repeat the list and order used in media_book(), since layout.pictures is matched to it
    // by index.
    const std::vector<std::string> pictures = {m.bmp, m.jpeg, m.bmp, jpeg_file(16, 16, 5)};
    const std::vector<std::string> sounds = {m.wave, m.wave_list, m.midi};
    struct Form {
        TextStorage storage;
        int level;
    };
    // The level varies only for vpack; the other two forms are written with 0. Positions come from
    // the plain layout and have to hold in each form.
    for (Form form : {Form{TextStorage::plain, 0}, Form{TextStorage::vpack, 0}, Form{TextStorage::vpack, 3},
                      Form{TextStorage::honmon2, 0}}) {
        SCOPED_TRACE(std::string(storage_name(form.storage)) + " " + std::to_string(form.level));
        open(form.storage, form.level);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(vorn_color_picture_length(book.get(), &layout.pictures[i]), int(pictures[i].size()));
            // One byte at a time puts a piece boundary at each offset, 2048 is the size of a page,
            // and 100000 asks for many pages in one call.
            for (int piece : {1, 5, 2048, 100000}) EXPECT_EQ(picture(layout.pictures[i], piece), pictures[i]);
        }
        for (std::size_t i = 0; i < sounds.size(); ++i) {
            SCOPED_TRACE(i);
            const SoundSpan &s = layout.sounds[i];
            EXPECT_EQ(vorn_sound_length(book.get(), s.kind, &s.first, &s.last), int(sounds[i].size()));
            // A RIFF header is 12 bytes, which neither 5 nor 13 divides: bytes 10 to 14, or 0 to
            // 12, are then one piece covering both the header's end and what follows.
            for (int piece : {1, 5, 13, 2048, 100000}) EXPECT_EQ(sound(s, piece), sounds[i]);
        }
        // The text reads the same too.
        for (std::size_t i = 0; i < layout.entries.size(); ++i) EXPECT_EQ(text(layout.entries[i]), layout.expected[i]);
    }
}

TEST_F(MediaFixture, ExtractedFilesOpenInTheirPrograms) {
    open(TextStorage::honmon2);
    // The expected sizes are those given to convert and jpeg_file, so this check does not rest on
    // comparing bytes with the input.
    EXPECT_EQ(picture_size(picture(layout.pictures[0], 4096), "bmp"), "23x11");
    EXPECT_EQ(picture_size(picture(layout.pictures[1], 4096), "jpg"), "31x17");
    EXPECT_EQ(picture_size(picture(layout.pictures[3], 4096), "jpg"), "16x16");
    // Sounds 0 and 1 are the WAVE files; the MIDI has no sample rate to ask for. The expected
    // rates are the ones passed to wave_file.
    for (int i : {0, 1}) {
        TempDir out;
        write_file(out.path + "/s.wav", sound(layout.sounds[std::size_t(i)], 4096));
        const std::string info = run_ok({"/usr/bin/sox", "--i", "-r", out.path + "/s.wav"});
        EXPECT_EQ(info, i == 0 ? "8000\n" : "11025\n");
    }
}

TEST_F(MediaFixture, ReadsAtAndPastTheEnd) {
    open();
    const Position &p = layout.pictures[1];
    const int n = vorn_color_picture_length(book.get(), &p);
    char buffer[16];
    // Asks for 16 bytes where 3 remain: a short count is a normal result, and only the next read,
    // at the very end, gives 0.
    EXPECT_EQ(vorn_read_color_picture(book.get(), &p, n - 3, buffer, 16), 3);
    EXPECT_EQ(std::string(buffer, 3), media().jpeg.substr(std::size_t(n - 3)));
    EXPECT_EQ(vorn_read_color_picture(book.get(), &p, n, buffer, 16), 0);
    EXPECT_EQ(vorn_read_color_picture(book.get(), &p, 0, buffer, 0), 0);
    // Reset so that the code checked below comes from this call and not from an earlier one.
    vorn_error = VORN_ERR_NONE;
    EXPECT_EQ(vorn_read_color_picture(book.get(), &p, -1, buffer, 16), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_BAD_ARGUMENT);
    // The rebuilt RIFF header, read across its end.
    const SoundSpan &w = layout.sounds[0];
    // Bytes 8 to 15 take in "WAVE", the last four of the 12-byte RIFF header, and the first four
    // of the chunk after it.
    EXPECT_EQ(vorn_read_sound(book.get(), w.kind, &w.first, &w.last, 8, buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), media().wave.substr(8, 8));
}

TEST_F(MediaFixture, ChecksBeforeReading) {
    BookGuard unset;
    const Position &p = layout.pictures[0];
    char buffer[4];
    vorn_error = VORN_ERR_NONE;
    // With no subbook selected, the position does not matter: the missing subbook is the error
    // reported.
    EXPECT_EQ(vorn_color_picture_length(unset.get(), &p), -1);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_CURRENT_SUBBOOK);
    EXPECT_EQ(vorn_have_color_picture_area(unset.get()), 0);
    EXPECT_EQ(vorn_read_sound(unset.get(), VORN_MEDIA_WAVE, &p, &p, 0, buffer, 4), -1);

    // A book without areas.
    const std::string bare = text_file_bytes({EntryText().text("あ").end().bytes()}, nullptr);
    open(TextStorage::plain, 0, &bare);
    vorn_error = VORN_ERR_NONE;
    // For a selected subbook without the area the answer is also 0, but with a different error
    // code than for a book with no subbook.
    EXPECT_EQ(vorn_have_color_picture_area(book.get()), 0);
    EXPECT_EQ(vorn_error, VORN_ERR_NO_SUCH_SEARCH);
    EXPECT_EQ(vorn_have_sound_area(book.get()), 0);
    MediaObject list[4];
    // Without an area the list is simply empty, which is not a failure, while vorn_sound_area has
    // no positions to hand out and returns -1.
    EXPECT_EQ(vorn_color_picture_list(book.get(), nullptr, list, 4), 0);
    Position first, last;
    EXPECT_EQ(vorn_sound_area(book.get(), &first, &last), -1);
}

// ------------------------------------------------------------ listing

TEST_F(MediaFixture, TheAreaIsWalkedObjectByObject) {
    open(TextStorage::vpack, 1);
    const Media &m = media();
    EXPECT_EQ(vorn_have_color_picture_area(book.get()), 1);
    EXPECT_EQ(vorn_have_sound_area(book.get()), 1);
    MediaObject list[8];
    // Four objects although there is room for eight. The fourth has no reference in any text, so
    // the list must come from walking the area, and the repeated BMP is listed again at its own
    // position.
    ASSERT_EQ(vorn_color_picture_list(book.get(), nullptr, list, 8), 4);
    const int kinds[] = {VORN_MEDIA_BMP, VORN_MEDIA_JPEG, VORN_MEDIA_BMP, VORN_MEDIA_JPEG};
    const std::size_t lengths[] = {m.bmp.size(), m.jpeg.size(), m.bmp.size(), jpeg_file(16, 16, 5).size()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].position.page, layout.pictures[std::size_t(i)].page);
        EXPECT_EQ(list[i].position.offset, layout.pictures[std::size_t(i)].offset);
        EXPECT_EQ(list[i].kind, kinds[i]);
        EXPECT_EQ(list[i].length, int(lengths[i]));
    }
    // In batches of one, each after the last.
    MediaObject one;
    // A null start means the beginning of the area. Later calls pass the position of the object
    // listed last, and the walk goes on behind it.
    const Position *after = nullptr;
    Position previous;
    int count = 0;
    while (vorn_color_picture_list(book.get(), after, &one, 1) == 1) {
        EXPECT_EQ(one.position.page, list[count].position.page);
        EXPECT_EQ(one.position.offset, list[count].position.offset);
        // Copied out, so that the position passed in is not part of the object which the same call
        // fills.
        previous = one.position;
        after = &previous;
        // Stops the test if the walk keeps finding objects instead of ending after the fourth.
        ASSERT_LT(++count, 5);
    }
    EXPECT_EQ(count, 4);
    Position first, last;
    ASSERT_EQ(vorn_sound_area(book.get(), &first, &last), 0);
    EXPECT_EQ(first.page, layout.sounds[0].first.page);
    // The area is given in whole pages, from offset 0 of its first page to 2047, the last byte of
    // its last page. It may therefore reach beyond the end of the last sound.
    EXPECT_EQ(first.offset, 0);
    EXPECT_EQ(last.offset, 2047);
    EXPECT_GE(last.page, layout.sounds[2].last.page);
}

// ------------------------------------------------------------ damage

TEST_F(MediaFixture, BadPositionsAndHeadersFail) {
    open();
    const Position &p = layout.pictures[0];
    const SoundSpan &w = layout.sounds[0];
    // Pages count from 1, so file_pages is the last page and file_pages + 1 the first one outside
    // the file.
    const int file_pages = int(layout.text_file.size() / 2048);
    struct Case {
        const char *name;
        Position picture;
    };
    // An object starts with "data" and a four-byte length. One byte further on, the mark no longer
    // matches. The padding case leaves room for a full eight-byte header, 2039 to 2046, so it
    // fails on the mark and not on the page's end. Page 2000000000 gives a byte offset far beyond
    // 32 bits.
    const Case pictures[] = {
        {"page 0", {0, 0}},
        {"negative page", {-5, 0}},
        {"offset 2048", {p.page, 2048}},
        {"negative offset", {p.page, -1}},
        {"no data mark", {p.page, p.offset + 1}},
        {"past the file", {file_pages + 1, 0}},
        {"far past the file", {2000000000, 0}},
        {"zero padding", {layout.sounds[0].first.page - 1, 2047 - 8}},
    };
    char buffer[8];
    for (const Case &c : pictures) {
        SCOPED_TRACE(c.name);
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_color_picture_length(book.get(), &c.picture), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
        EXPECT_EQ(vorn_read_color_picture(book.get(), &c.picture, 0, buffer, 8), -1);
        MediaObject list[1];
        // A bad position is refused as a starting point for the list too, instead of being taken
        // as the area's start or end.
        EXPECT_EQ(vorn_color_picture_list(book.get(), &c.picture, list, 1), -1);
    }
    struct SoundCase {
        const char *name;
        int kind;
        Position first, last;
        int error;
    };
    // From page 1 to page 1048577 is 1048576 pages of 2048 bytes, or 2^31, one more than a 32-bit
    // int can hold. The length must be refused, not wrapped to a negative or small number.
    const SoundCase sounds[] = {
        {"last before first", w.kind, w.last, w.first, VORN_ERR_FORMAT_TEXT},
        {"past the file", w.kind, w.first, {file_pages + 1, 0}, VORN_ERR_FORMAT_TEXT},
        {"offset 2048", w.kind, w.first, {w.last.page, 2048}, VORN_ERR_FORMAT_TEXT},
        {"page 0", w.kind, {0, 5}, w.last, VORN_ERR_FORMAT_TEXT},
        {"too long for an int", w.kind, {1, 0}, {1048577, 0}, VORN_ERR_FORMAT_TEXT},
        // The kind is the caller's: the sound hook only ever gives these two.
        {"unknown kind", VORN_MEDIA_JPEG, w.first, w.last, VORN_ERR_BAD_ARGUMENT},
    };
    for (const SoundCase &c : sounds) {
        SCOPED_TRACE(c.name);
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_sound_length(book.get(), c.kind, &c.first, &c.last), -1);
        EXPECT_EQ(vorn_error, c.error);
        EXPECT_EQ(vorn_read_sound(book.get(), c.kind, &c.first, &c.last, 0, buffer, 8), -1);
    }
}

// A caller's mistakes are VORN_ERR_BAD_ARGUMENT, never a damaged book or
// I/O, and leave the book usable.
TEST_F(MediaFixture, CallersMistakesAreBadArguments) {
    open();
    const Position &p = layout.pictures[0];
    const SoundSpan &w = layout.sounds[0];
    char buffer[8];
    MediaObject list[1];
    Position first, last;
    // Wrapping the calls in functions lets one loop check them despite their different arguments.
    // The lambdas refer to the locals above, which therefore have to outlive the loop.
    const std::pair<const char *, std::function<int()>> calls[] = {
        {"picture length of NULL", [&] { return vorn_color_picture_length(book.get(), nullptr); }},
        {"picture read at NULL", [&] { return vorn_read_color_picture(book.get(), nullptr, 0, buffer, 8); }},
        {"picture read at -1", [&] { return vorn_read_color_picture(book.get(), &p, -1, buffer, 8); }},
        {"picture read into NULL", [&] { return vorn_read_color_picture(book.get(), &p, 0, nullptr, 8); }},
        {"sound length from NULL", [&] { return vorn_sound_length(book.get(), w.kind, nullptr, &w.last); }},
        {"sound length to NULL", [&] { return vorn_sound_length(book.get(), w.kind, &w.first, nullptr); }},
        {"sound read at -1", [&] { return vorn_read_sound(book.get(), w.kind, &w.first, &w.last, -1, buffer, 8); }},
        {"sound read into NULL",
         [&] { return vorn_read_sound(book.get(), w.kind, &w.first, &w.last, 0, nullptr, 8); }},
        {"list into NULL", [&] { return vorn_color_picture_list(book.get(), nullptr, nullptr, 1); }},
        {"sound area into NULL", [&] { return vorn_sound_area(book.get(), nullptr, &last); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(vorn_error, VORN_ERR_BAD_ARGUMENT);
    }
    // The message belongs to the error left by the last call of the loop.
    EXPECT_STREQ(vorn_error_message(), "bad argument");
    // Nothing to write, nothing needed.
    EXPECT_EQ(vorn_read_color_picture(book.get(), &p, 0, nullptr, 0), 0);
    // A null buffer is accepted when its size is 0, in contrast to the calls above that ask for 8
    // bytes or 1 object.
    EXPECT_EQ(vorn_color_picture_list(book.get(), nullptr, nullptr, 0), 0);
    // These calls succeed on the same book without reopening it, which shows that the refused ones
    // did it no harm.
    EXPECT_EQ(vorn_color_picture_list(book.get(), nullptr, list, 1), 1);
    EXPECT_EQ(vorn_sound_area(book.get(), &first, &last), 0);
}

// A header whose length reaches past the area or the file; an area that
// claims more pages than the file has.
TEST_F(MediaFixture, LengthsAndAreasThatReachTooFar) {
    const std::string picture = bmp_file(4, 4);
    struct Case {
        const char *name;
        unsigned declared;  // the header's N
        unsigned pages;     // the area's page count in the index table
        int listed;         // objects listed, -1: the walk fails
        bool readable;      // the picture reads
    };
    // The file has four pages, 8192 bytes, and the picture starts at byte 2048. With N = 3000 the
    // object takes 3008 bytes and leaves its one-page area but ends at 5056, inside the file:
    // listing fails, reading by position works. N = 70000 passes the file's end, so both fail.
    const Case cases[] = {
        {"as written", unsigned(picture.size()), 1, 1, true},
        {"N past the area, inside the file", 3000, 1, -1, true},
        {"N past the file", 70000, 1, -1, false},
        {"N of 4 GB - 1", 0xFFFFFFFFu, 1, -1, false},
        {"area longer than the file", unsigned(picture.size()), 1000000, 1, true},
        {"area of 2^32 - 1 pages", unsigned(picture.size()), 0xFFFFFFFFu, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The length is stored low byte first: 3000 is B8 0B 00 00.
        std::string area = "data" + std::string{char(c.declared), char(c.declared >> 8), char(c.declared >> 16),
                                                char(c.declared >> 24)} + picture;
        IndexEntry entry{0xD2, 2};
        // With 0xFFFFFFFF pages, first page plus count wraps in 32 bits, 2 + 0xFFFFFFFF giving 1.
        // The picture has to be listed all the same.
        entry.pages = c.pages;
        // The two pages of 'x' lie outside a one-page area but inside the file, giving the
        // 3000-byte case something to read.
        const std::string file = index_table_page({entry}) + pad_to_page(area) + std::string(4096, 'x');
        open(TextStorage::plain, 0, &file);
        MediaObject list[2];
        vorn_error = VORN_ERR_NONE;
        EXPECT_EQ(vorn_color_picture_list(book.get(), nullptr, list, 2), c.listed);
        if (c.listed < 0) {
            EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
        }
        const Position at{2, 0};
        // Reading by position is bounded by the file and not by the area, so this result can
        // differ from that of the list.
        EXPECT_EQ(vorn_color_picture_length(book.get(), &at) >= 0, c.readable);
    }
}

// The text file cut at every length through the picture area and into the
// sound area: every call fails cleanly or gives the bytes that are there.
TEST_F(MediaFixture, TheFileCutAnywhereInTheAreas) {
    const std::size_t area_start = 2048;
    // Page p ends at byte p * 2048, so this is the end of the page that holds the last sound's
    // final byte.
    const std::size_t sound_end = std::size_t(layout.sounds[2].last.page) * 2048;
    // 97 shares no factor with 2048, so the cuts fall at changing offsets within the pages and not
    // at the same few.
    for (std::size_t length = area_start; length <= sound_end; length += 97) {
        SCOPED_TRACE(length);
        const std::string file = layout.text_file.substr(0, length);
        open(TextStorage::plain, 0, &file);
        MediaObject list[8];
        const int listed = vorn_color_picture_list(book.get(), nullptr, list, 8);
        // A list that succeeds may be of any length here, because how many objects remain whole
        // depends on the cut.
        if (listed < 0) {
            EXPECT_TRUE(vorn_error == VORN_ERR_FORMAT_TEXT || vorn_error == VORN_ERR_READ_TEXT);
        }
        for (std::size_t i = 0; i < layout.pictures.size(); ++i) {
            const int n = vorn_color_picture_length(book.get(), &layout.pictures[i]);
            if (n < 0) {
                EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
            } else {
                // A length is a promise: if it is given, that many bytes must be readable, so a
                // cut object has to fail at the length already.
                EXPECT_EQ(picture(layout.pictures[i], 1000).size(), std::size_t(n));
            }
        }
        for (const SoundSpan &s : layout.sounds) {
            // The span is known from the call alone, but the sound's length may still be given
            // only if the file reaches to its end.
            const int n = vorn_sound_length(book.get(), s.kind, &s.first, &s.last);
            if (n < 0) {
                EXPECT_EQ(vorn_error, VORN_ERR_FORMAT_TEXT);
            } else {
                EXPECT_EQ(sound(s, 1000).size(), std::size_t(n));
            }
        }
    }
}

}  // namespace

namespace {

// Index kinds D2 and D8: first page and number of pages; a later entry of
// the same kind replaces an earlier one, as for the other kinds.
TEST(MediaIndex, TheLaterEntryOfAKindHolds) {
    // Smallest possible objects: a length of 2 with "BM" on page 2, and below a length of 3 with
    // the first bytes of a JPEG on page 3. No kind is stored, so it has to be told from these
    // bytes.
    const std::string first = pad_to_page("data" + std::string("\x02\x00\x00\x00", 4) + "BM");
    const std::string second = pad_to_page("data" + std::string("\x03\x00\x00\x00", 4) + "\xFF\xD8\xFF");
    // The table is written as a, s, b: the two D2 entries are not neighbours, and an entry of
    // another kind between them must not matter. The sound area shares page 3 with the second
    // picture, which does no harm as only its bounds are checked.
    IndexEntry a{0xD2, 2}, b{0xD2, 3}, s{0xD8, 3};
    a.pages = b.pages = 1;
    s.pages = 2;
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        SCOPED_TRACE(disc);
        TempDir dir;
        write_catalog(dir.path, disc, {CatalogSubbook{"", "DICT", 1, {}}});
        // The two disc types keep the text file under different names, and the index rule has to
        // hold for both.
        write_book_file(dir.path, disc == VORN_DISC_EPWING ? "DICT/DATA/HONMON" : "DICT/START",
                        index_table_page({a, s, b}) + first + second + std::string(2048, '\0'));
        BookGuard book;
        ASSERT_EQ(vorn_bind(book.get(), dir.path.c_str()), 1);
        ASSERT_EQ(vorn_set_subbook(book.get(), 0), 0);
        MediaObject list[2];
        ASSERT_EQ(vorn_color_picture_list(book.get(), nullptr, list, 2), 1);
        // Page 3, JPEG and length 3 are all signs of entry b; had entry a held, they would be page
        // 2, BMP and 2.
        EXPECT_EQ(list[0].position.page, 3);
        EXPECT_EQ(list[0].kind, VORN_MEDIA_JPEG);
        EXPECT_EQ(list[0].length, 3);
        Position from, to;
        ASSERT_EQ(vorn_sound_area(book.get(), &from, &to), 0);
        EXPECT_EQ(from.page, 3);
        // Two pages from page 3 end on page 4, not 5: the last position belongs to the area.
        EXPECT_EQ(to.page, 4);
        EXPECT_EQ(to.offset, 2047);
    }
}

}  // namespace
