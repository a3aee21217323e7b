// Writes the seed corpora of the fuzz targets with the book writer:
//   make_fuzz_seeds fuzz/corpus
// Each seed is laid out the way its target cuts its input (fuzz_support.h).
#include <cstdio>
#include <string>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "font_writer.h"
#include "honmon2_writer.h"
#include "index_writer.h"
#include "media_writer.h"
#include "multi_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vpack_writer.h"

using namespace vorn_test;

namespace {

// Writes what InputCutter::part() reads back: two length bytes, high byte first, then the bytes
// themselves, so "mot" becomes 00 03 followed by its three letters. The length has 16 bits, so a
// part must stay below 65536 bytes or the cutter would split the seed in the wrong place.
std::string part(const std::string &bytes) { return be16(unsigned(bytes.size())) + bytes; }

// The path is made from these two names alone, so a seed's name must be unique within its
// directory.
void write_seed(const std::string &dir, const std::string &name, const std::string &bytes) {
    write_file(dir + "/" + name, bytes);
}

// A subbook text file with word, end-word and kana indexes, entries with
// references and external characters, a menu, a copyright notice, an EB
// font when asked and a multi-search page; in ISO 8859-1 when asked.
std::string subbook_text(bool with_font, bool iso = false) {
    // The first append lands on page 2, behind the index table's page. That is why
    // reference_end(2, 0) works as a fixed target: each entry refers to the entry for "A", and
    // that one refers to itself.
    TextFileBuilder file;
    std::vector<WordEntry> words, ends;
    const char *headwords[] = {"A", "AB", "ABC", "B", "Z"};
    for (const char *word : headwords) {
        EntryText entry;
        if (iso)
            entry.latin(std::string(word) + " caf\xE9").newline().indent(2).external(0x0141).keyword_start(1)
                .latin("mot").keyword_end().reference_start().latin("voir").reference_end(2, 0).newline().end();
        else
            entry.raw(full_width(word)).newline().indent(2).text("本文").external(0xA121).narrow_start()
                .external(0xA122).narrow_end().keyword_start(1).text("語").keyword_end().reference_start()
                .text("参照").reference_end(2, 0).newline().indent(1).text("次").end();
        // Each entry starts a page of its own, so its position is the returned page with offset 0.
        // The index entries below give this one position twice.
        const int page = file.append(entry.bytes());
        const Position at{page, 0};
        const std::string key = iso ? std::string(word) : full_width(word);
        words.push_back({key, at, at, {}});
        // End-word keys are stored backwards. ISO 8859-1 keys turn round byte by byte ("AB"
        // becomes "BA"), while JIS keys turn round in two-byte units, because reversing single
        // bytes would swap the halves of each character.
        ends.push_back({iso ? std::string(key.rbegin(), key.rend()) : reversed_pairs(key), at, at, {}});
    }
    // A kana key for the entry on page 2, with no reversed twin in ends. In JIS X 0208 order kana
    // follow the Latin letters, so words stays in ascending order.
    if (!iso) words.push_back({jis("\xA4\xA2\xA4\xA4"), {2, 0}, {2, 0}, {}});
    // The same words go in under three index kinds, each with a different leaf layout (default,
    // fixed, group), so one seed holds several leaf formats.
    add_word_index(file, IndexEntry{0x91}, words);
    add_word_index(file, IndexEntry{0x92}, words, WordIndexLayout{LeafKind::fixed});
    add_word_index(file, IndexEntry{0x90}, words, WordIndexLayout{LeafKind::group});
    add_word_index(file, IndexEntry{0x71}, ends);
    file.add_index_entry(IndexEntry{0x01, unsigned(file.append(EntryText().text("目次").end().bytes()))});
    file.add_index_entry(IndexEntry{0x02, unsigned(file.append(EntryText().text("著作権").end().bytes()))});
    // These fonts sit inside the text file. They start at 0xA121, the code the JIS entries above
    // use for their external characters.
    if (with_font) {
        file.add_index_entry(IndexEntry{0xF1, unsigned(file.append(font_area(pattern_font(8, 16, 0xA121, 4))))});
        file.add_index_entry(IndexEntry{0xF2, unsigned(file.append(font_area(pattern_font(16, 16, 0xA121, 4))))});
    }
    // Media areas and an entry whose regions refer to them.
    const std::vector<Position> pictures = add_color_picture_area(file, {bmp_file(3, 2), jpeg_file(8, 8)});
    // The spans come back in the order of this list, and the pictures likewise. The kinds named in
    // the entry below must follow that order: index 0 is the BMP and the wave sound, index 1 the
    // JPEG and the MIDI sound.
    const std::vector<SoundSpan> sounds =
        add_sound_area(file, {{VORN_MEDIA_WAVE, wave_file(8000, 1, 8, 40)}, {VORN_MEDIA_MIDI, midi_file(2)}});
    // Has to come after both areas, because its escapes carry positions that are known once the
    // areas have been laid out. The page it lands on is not kept, so no index built here names
    // this entry.
    file.append(EntryText().text("図").color_graphic_start(VORN_MEDIA_BMP, pictures[0]).text("絵").color_graphic_end()
                    .color_graphic_start(VORN_MEDIA_JPEG, pictures[1]).color_graphic_end()
                    .sound_file_start(VORN_MEDIA_WAVE, sounds[0].first, sounds[0].last).text("音").sound_file_end()
                    .sound_file_start(VORN_MEDIA_MIDI, sounds[1].first, sounds[1].last).sound_file_end().end()
                    .bytes());
    MultiEntryData multi{iso ? std::string("mot") : jis("\xBB\xE1"), {{0x91, 2}, {0x71, 3}}};
    file.add_index_entry(IndexEntry{0xFF, unsigned(file.append(multi_search_page({multi})))});
    // The headwords as keywords, and a multi search with indexes of its own.
    add_keyword_index(file, IndexEntry{}, words, WordIndexLayout{LeafKind::group});
    // The two entries of this search fill different lists: the first has words and reversed words,
    // the second has the same words in its third list and nothing else.
    add_multi_search(file, IndexEntry{}, {{jis("\xC0\xAB"), words, ends, {}, {}}, {jis("\xCC\xBE"), {}, {}, words, {}}});
    return file.build();
}

// fuzz_book: a flags byte (1 EPWING; storage << 1: 0 plain, 1 vpack,
// 2 HONMON2; 8 an appendix), the parts catalogue, LANGUAGE, appendix
// catalogue, appendix data, EPWING font file, then the text file.
void book_seeds(const std::string &dir) {
    // One appendix serves all seeds that ask for one. Its areas start at 0xA121 to meet the codes
    // in the JIS entries: wide 0xA121 falls on "W1" and narrow 0xA122, the second of its area, on
    // "bb".
    AppendixSubbookSpec appendix;
    appendix.directory = "SUB";
    appendix.narrow = AltArea{0xA121, {"a", "bb"}};
    appendix.wide = AltArea{0xA121, {"W1", "W2"}};
    appendix.stop_code1 = 0x1F09;
    appendix.stop_code2 = 0x0001;
    struct Seed {
        const char *name;
        int disc;
        TextStorage storage;
        // The flags byte has no bit for iso. The character code is stated in the LANGUAGE part, so
        // a seed with iso set needs language set too.
        bool iso, language, appendix;
    } seeds[] = {
        {"eb", VORN_DISC_EB, TextStorage::plain, false, true, false},
        {"eb-no-language", VORN_DISC_EB, TextStorage::plain, false, false, false},
        {"eb-appendix", VORN_DISC_EB, TextStorage::plain, false, true, true},
        {"eb-vpack", VORN_DISC_EB, TextStorage::vpack, false, false, false},
        {"eb-iso", VORN_DISC_EB, TextStorage::plain, true, true, false},
        {"epwing", VORN_DISC_EPWING, TextStorage::plain, false, true, false},
        {"epwing-no-language", VORN_DISC_EPWING, TextStorage::plain, false, false, false},
        {"epwing-appendix", VORN_DISC_EPWING, TextStorage::plain, false, false, true},
        {"epwing-vpack", VORN_DISC_EPWING, TextStorage::vpack, false, true, false},
        {"epwing-honmon2", VORN_DISC_EPWING, TextStorage::honmon2, false, false, true},
        {"epwing-iso", VORN_DISC_EPWING, TextStorage::plain, true, true, false},
        {"epwing-iso-honmon2", VORN_DISC_EPWING, TextStorage::honmon2, true, true, true},
    };
    for (const Seed &seed : seeds) {
        const bool epwing = seed.disc == VORN_DISC_EPWING;
        CatalogSubbook subbook{seed.iso ? std::string("Dictionnaire") : jis("\xBC\xAD\xBD\xF1"), "SUB"};
        // The name announced in the catalogue for the font file, whose bytes travel in the font
        // part below.
        if (epwing) subbook.font_files = {"FONT"};
        const std::string catalog = catalog_bytes(seed.disc, {subbook});
        const std::string language =
            seed.language ? language_bytes(seed.iso ? VORN_CHARCODE_ISO8859_1 : VORN_CHARCODE_JISX0208,
                                           {{1, "English", {{1, "one"}, {2, "two"}}}, {5, "Japanese", {{1, "x"}}}})
                          : std::string();
        // A file the seed lacks is an empty string, which part() still writes as the length 00 00.
        // Leaving the part out would shift all later parts by one place.
        const std::string appendix_catalog = seed.appendix ? catalog_bytes(seed.disc, {{"", "SUB"}}) : "";
        const std::string appendix_data = seed.appendix ? appendix_data_bytes(appendix) : "";
        const std::string font = epwing ? font_area(pattern_font(16, 16, seed.iso ? 0x0121 : 0xA121, 4)) : "";
        // Fonts go to one place or the other: an EB book carries them in its text file, an EPWING
        // book in the font part.
        std::string text = subbook_text(!epwing, seed.iso);
        // Compression comes last, over the finished text file, since the page numbers inside it
        // refer to the uncompressed bytes.
        if (seed.storage == TextStorage::vpack) text = vpack_bytes(text, 2);
        if (seed.storage == TextStorage::honmon2) text = honmon2_bytes(text).bytes;
        // The storage is written as its enumerator's number, so reordering TextStorage would
        // change what the seeds mean. For "epwing-honmon2" this gives 1 | 2 << 1 | 8 = 13.
        const int flags = (epwing ? 1 : 0) | (int(seed.storage) << 1) | (seed.appendix ? 8 : 0);
        // The text file goes last and without a length: it is simply whatever remains, so the
        // 16-bit limit of part() does not apply to it.
        write_seed(dir, seed.name,
                   std::string(1, char(flags)) + part(catalog) + part(language) + part(appendix_catalog) +
                       part(appendix_data) + part(font) + text);
    }
}

void reader_seeds(const std::string &dir) {
    std::string text;
    // Repetitive lines that compress well, numbered so that no two are alike. The loop stops at
    // the first length of 20000 or more, which is over nine pages of 2048 bytes.
    for (int i = 0; text.size() < 20000; ++i) text += "entry " + std::to_string(i) + " \xB0\xA1\xA4\xA2\n";
    const std::string offsets = std::string("\x00\x00\x00\x08\x00\x00", 6) + "\x00\x07\xF0\x00\x40\x00" +
                                "\x00\x40\x10\x10\x00\x02" + "\x00\x00\x10\x00\x10\x01";
    write_seed(dir, "vpack-0", part(offsets) + vpack_bytes(text, 0));
    write_seed(dir, "vpack-3", part(offsets) + vpack_bytes(text, 3));
    // An empty body: a compressed file that has nothing to read at any offset.
    write_seed(dir, "vpack-empty", part(offsets) + vpack_bytes("", 0));
    write_seed(dir, "honmon2", part(offsets) + honmon2_bytes(text).bytes);
}

void appendix_seeds(const std::string &dir) {
    AppendixSubbookSpec spec;
    spec.directory = "SUB";
    // The third text is 40 bytes long, against one or two for its neighbours.
    spec.narrow = AltArea{0xA121, {"a", "bb", std::string(40, 'c')}};
    spec.wide = AltArea{0xA121, {"W1", "W2"}};
    spec.stop_code1 = 0x1F09;
    spec.stop_code2 = 0x0001;
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        const std::string catalog = catalog_bytes(disc, {{"", "SUB"}});
        // The first byte is the VORN_DISC_ value itself, not a flag worked out from it as in
        // book_seeds, so these seeds follow the constants if their values change. The appendix
        // data is the rest of the input and needs no length.
        write_seed(dir, disc == VORN_DISC_EB ? "eb" : "epwing",
                   std::string(1, char(disc)) + part(catalog) + appendix_data_bytes(spec));
    }
}

void word_seeds(const std::string &dir) {
    // The words are EUC-JP bytes. "ascii" has leading, doubled and trailing blanks, "kanji" has
    // the full-width space A1 A1 between two characters, and "halfwidth" uses the 8E prefix for a
    // half-width letter and its voicing mark. None holds a zero byte, as the target cuts the word
    // at the first one.
    const std::pair<const char *, std::string> words[] = {
        {"ascii", "  New  York\t"},
        {"kana", "\xA5\xAB\xA1\xBC\xA5\xC3\xA5\xD1"},
        {"kanji", "\xB0\xA1\xA1\xA1\xB0\xA2"},
        {"halfwidth", "\x8E\xB1\x8E\xDE"},
        {"mixed", "ab\xA4\xA2 1"},
    };
    for (const auto &[name, word] : words) {
        // Five bytes come before the word: the character set, three rule bytes, and a mask of the
        // indexes present. Mask 7 sets all three bits, and as each bit covers a word and an
        // end-word kind, all six indexes exist. The explicit length 5 is needed because a C string
        // would end at the first zero.
        write_seed(dir, std::string("jis-") + name, std::string("\x00\x00\x00\x00\x07", 5) + word);
        write_seed(dir, std::string("rules-") + name, std::string("\x00\x55\x55\x40\x07", 5) + word);
    }
    // The first byte is 1, so the target writes a LANGUAGE file, and the E9 in the word is then a
    // single ISO 8859-1 letter.
    write_seed(dir, "iso", std::string("\x01\x00\x00\x00\x07", 5) + "caf\xE9 au lait");
}

// fuzz_text: a flags byte (1 EPWING, 2 ISO 8859-1, 4 Shift JIS, 8 long
// hooks), the chunk and offset bytes, then the entry.
void text_seeds(const std::string &dir) {
    // Inside this function the variable hides the helper jis() that the other seed writers call.
    EntryText jis;
    jis.text("見出し").newline().indent(2).text("本文").narrow_start().text("あ").narrow_end()
        .external(0xA121).keyword_start(1).text("語").keyword_end().reference_start().text("参照")
        .reference_end(2, 0).emphasis_start().text("強").emphasis_end().newline().indent(1).text("次").end();
    // The positions given to picture_end and link_end are mere numbers. The text target builds a
    // file of an index table and this entry, so nothing is laid out on pages 3 and 5.
    EntryText regions;
    regions.subscript_start().text("下").subscript_end().superscript_start().text("上").superscript_end()
        .picture_start().text("図").picture_end(3, 4).sound_start().text("音").sound_end()
        .link_start().text("先").link_end(5, 6).end();
    EntryText latin;
    latin.latin("caf\xE9 ").external(0x0141).newline().latin("au lait").end();
    // The target reads chunk as 1 + byte * 8 and offset as byte * 8, so 08 00 means chunks of 65
    // bytes from offset 0.
    write_seed(dir, "eb-jis", std::string("\x00\x08\x00", 3) + jis.bytes());
    // Flags 0x0D are EPWING, Shift JIS and long hooks (1 + 4 + 8). The chunk is 1 + 1 * 8 = 9
    // bytes, so the 40 bytes a long hook writes cannot fit in one call, and the entry starts at
    // offset 16.
    write_seed(dir, "epwing-sjis-long-hooks", std::string("\x0D\x01\x02", 3) + jis.bytes());
    write_seed(dir, "regions", std::string("\x08\x20\x00", 3) + regions.bytes());
    write_seed(dir, "iso", std::string("\x02\x04\x00", 3) + latin.bytes());
}

// fuzz_media: a flags byte (storage; 4 cut short), the parts entry,
// picture area (from page 3) and sound area, the page-count corrections,
// the cut, then 13-byte queries.
void media_seeds(const std::string &dir) {
    const std::string bmp = bmp_file(5, 3), jpeg = jpeg_file(16, 8);
    std::vector<Position> pictures;
    // The target appends the entry first, on page 2, and this area next, so the positions are
    // worked out for page 3. That holds as long as the entry fits in one page; a longer one would
    // push the area back and leave the positions in the escapes wrong.
    const std::string picture_area = color_picture_area(3, {bmp, jpeg, bmp}, &pictures);
    // The sound area begins on the page after the padded picture area. If that area were 5000
    // bytes, it would pad to 6144, or 3 pages, and the sounds would start on page 6.
    const int sound_page = 3 + int(pad_to_page(picture_area).size() / 2048);
    std::vector<SoundSpan> sounds;
    const std::string sound_area_bytes =
        sound_area(sound_page, {{VORN_MEDIA_WAVE, wave_file(8000, 1, 16, 300)}, {VORN_MEDIA_MIDI, midi_file(4)}},
                   &sounds);
    EntryText entry;
    entry.text("図").color_graphic_start(VORN_MEDIA_BMP, pictures[0]).text("絵").color_graphic_end()
        .color_graphic_start(VORN_MEDIA_JPEG, pictures[1]).color_graphic_end().newline()
        .sound_file_start(VORN_MEDIA_WAVE, sounds[0].first, sounds[0].last).text("音").sound_file_end()
        .sound_file_start(VORN_MEDIA_MIDI, sounds[1].first, sounds[1].last, 0x1202).sound_file_end()
        .color_graphic_start(VORN_MEDIA_BMP, pictures[2]).text("末").color_graphic_end();
    const std::string tail_entry = entry.bytes();  // no 1F 03: a region at the very end
    // Comes after the copy above, so the end mark is in the uncut seeds and missing from the cut
    // ones.
    entry.end();
    auto number = [](int n) { return std::string{char((n >> 8) & 0xFF), char(n & 0xFF)}; };
    // Mirrors the query loop of the media target, which subtracts 0x400 from position offsets and
    // 0x100 from the read offset and count. The bias lets unsigned bytes carry negative values: a
    // read offset of -5 is stored as 00 00 FB and a count of -1 as 00 FF. Both sides have to
    // change together.
    auto query = [&](bool sound, int kind, const Position &a, const Position &b, int offset, int count) {
        return std::string(1, char((sound ? 0x80 : 0) | kind)) + number(a.page) + number(a.offset + 0x400) +
               number(b.page) + number(b.offset + 0x400) + char(((offset + 0x100) >> 16) & 0xFF) +
               number(offset + 0x100) + number(count + 0x100);
    };
    // The first two are ordinary reads. The third gives a sound whose end lies before its start,
    // and the fourth a position on the last byte of page 3 with a negative offset and count.
    const std::string queries = query(false, VORN_MEDIA_BMP, pictures[1], {}, 10, 100) +
                                query(true, VORN_MEDIA_WAVE, sounds[0].first, sounds[0].last, 0, 4000) +
                                query(true, VORN_MEDIA_MIDI, sounds[1].last, sounds[1].first, 3, 10) +
                                query(false, VORN_MEDIA_JPEG, Position{3, 2047}, {}, -5, -1);
    for (int storage = 0; storage < 3; ++storage) {
        const std::string body = part(entry.bytes()) + part(picture_area) + part(sound_area_bytes);
        // The three zero bytes are both page-count corrections and the cut, so the areas are
        // announced with their true sizes.
        write_seed(dir, std::string(storage_name(TextStorage(storage))),
                   std::string(1, char(storage)) + body + std::string(3, '\0') + queries);
        // Here the trailer is 02 FE 40. As signed bytes the corrections are +2 and -2, so the
        // picture area claims two pages more than it has and the sound area two fewer, and the
        // file loses 0x40 * 16 = 1024 bytes. Half of the sound area is already gone, which leaves
        // the entry's sound positions pointing past what is there.
        write_seed(dir, std::string(storage_name(TextStorage(storage))) + "-cut",
                   std::string(1, char(storage | 4)) + part(tail_entry) + part(picture_area) +
                       part(sound_area_bytes.substr(0, sound_area_bytes.size() / 2)) + "\x02\xFE\x40" + queries);
    }
}

// fuzz_index_walk: a flags byte (1 EPWING, 2 ISO 8859-1, batch size
// 1 + flags / 4), the index-table entries (count, then kind and 16-bit
// page each), then the pages from page 2 on.
void index_walk_seeds(const std::string &dir) {
    struct Layout {
        const char *name;
        WordIndexLayout layout;
        // Also sets the batch size, 1 + flags / 4: 0x00 walks one key at a time, 0x09 is EPWING in
        // batches of 3, 0x1D is EPWING in batches of 8, and 0x04 takes batches of 2.
        int flags;
    } layouts[] = {
        {"variable", WordIndexLayout{LeafKind::variable, 0, '\0', 3, 2}, 0x00},
        {"fixed", WordIndexLayout{LeafKind::fixed, 0, ' ', 4, 3}, 0x09},
        {"group", WordIndexLayout{LeafKind::group, 0, '\0', 5, 2}, 0x1D},
        {"deep", WordIndexLayout{LeafKind::variable, 0, '\0', 1, 2}, 0x04},
    };
    for (const Layout &l : layouts) {
        TextFileBuilder file;
        std::vector<WordEntry> words, ends;
        // Some keys begin with a whole shorter key, such as A, AB and ABC.
        const char *keys[] = {"A", "AB", "ABC", "B", "C", "CAT", "Z", "ZZ"};
        for (int i = 0; i < 8; ++i) {
            // Made-up positions, different for each key: "ZZ", with i = 7, gets page 9 and offset
            // 14. No entries are written there, since the walk lists keys and does not read the
            // text they point to.
            const Position at{2 + i, 2 * i};
            // In the group layout the first three keys share the group "A"; the other keys, and
            // all keys in the other layouts, have none.
            std::string group = l.layout.leaf == LeafKind::group && i < 3 ? full_width("A") : "";
            words.push_back({full_width(keys[i]), at, at, group});
            ends.push_back({reversed_pairs(full_width(keys[i])), at, at, {}});
        }
        // Collects kind and root page of each index for the table at the head of the seed, because
        // the target builds its own index table from these pairs.
        std::vector<std::pair<int, int>> table;
        file.append(EntryText().text("見出し").end().bytes());
        table.push_back({0x91, add_word_index(file, IndexEntry{0x91}, words, l.layout).root});
        table.push_back({0x71, add_word_index(file, IndexEntry{0x71}, ends, l.layout).root});
        table.push_back({0x80, add_word_index(file, IndexEntry{0x80}, words, l.layout).root});
        const int word_root = table[0].second, end_root = table[1].second;
        // Both multi searches reuse the roots of the indexes above, so no new index pages are
        // needed. The second one names the end-word root under the word kind 0x91.
        const int multi_page = file.append(multi_search_page(
            {MultiEntryData{jis("\xBB\xE1"), {{0x91, unsigned(word_root)}, {0x71, unsigned(end_root)}, {0xA1, unsigned(word_root)}}},
             MultiEntryData{jis("\xBB\xE2"), {{0x91, unsigned(end_root)}}}}));
        table.push_back({0xFF, multi_page});
        std::string head(1, char(l.flags));
        // The target takes this count modulo 16, so the table must stay at 15 entries or fewer.
        head += char(table.size());
        for (const auto &[kind, page] : table) head += char(kind) + be16(unsigned(page));
        // Drops page 1, the builder's own index table, since the target puts a new one in its
        // place. That table also takes one page, so the page numbers in head stay right.
        write_seed(dir, l.name, head + file.build().substr(2048));
    }
}

void shell_seeds(const std::string &dir) {
    // The target runs the lines in order on one shell state, so "select 1" has to come before the
    // commands that work on the selected subbook.
    write_seed(dir, "browse", "list\ninfo\nselect 1\nsubinfo\nmenu\ncopyright\nfont\nfont h a121\n");
    write_seed(dir, "search", "select 1\nsearch apple\nsearch \"ap*\" 2\nset search-method exact\n"
                              "search apple\ncontent 1\ncontent 2:0 1 1\nset search-method endword\nsearch le\n");
    write_seed(dir, "variables", "set a \"b c\"\nshow a\nunset a b\nset kanji-code XYZ\nhelp\nhelp search\n"
                                 "kmode euc\nkmode utf8\ncolor red blue\ncolor off\nset max-hits 1\n");
}

// fuzz_serve: a method byte, a piece-size byte, then a raw request target,
// on the sample book.
void serve_seeds(const std::string &dir) {
    // The positions are hexadecimal literals tied to the sample book's layout, and have to be
    // updated by hand if it changes. The wave target ends at 5f:75f and the MIDI one starts right
    // behind it, at 5f:760.
    const std::pair<const char *, const char *> targets[] = {
        {"books", "/api/books"},
        {"page", "/?q=apple&m=prefix"},
        {"search", "/api/search?q=app&m=prefix&first=0&count=5"},
        {"search-endword", "/api/search?q=erry&m=endword"},
        {"search-keyword", "/api/search?q=fruit+red&m=keyword"},
        {"search-kana", "/api/search?q=%E3%82%8A%E3%82%93%E3%81%94&m=exact"},
        {"entry", "/api/entry?b=0&s=0&p=42:0"},
        {"entry-page", "/entry?b=0&s=0&p=4c:0"},
        {"menu", "/menu?b=0&s=0"},
        {"copyright", "/copyright?b=0&s=0"},
        {"gaiji", "/media/gaiji?b=0&s=0&c=zB123"},
        {"picture", "/media/picture?b=0&s=0&p=5b:23e"},
        {"wave", "/media/sound?b=0&s=0&k=wave&f=5c:0&l=5f:75f"},
        {"midi", "/media/sound?b=0&s=0&k=midi&f=5f:760&l=5f:7c1"},
        {"static", "/static/app.js"},
        {"hostile", "/api/entry?b=..%2F0&s=0&p=fffffffff:0&q=%ff%fe+x"},
    };
    for (const auto &[name, target] : targets) write_seed(dir, name, std::string("\x00\x02") + target);
    write_seed(dir, "head", std::string("\x01\x00") + "/media/picture?b=0&s=0&p=5b:23e");
}

// fuzz_keyword: a flags byte (1 EPWING, 2 ISO 8859-1, 4 UTF-8 words), the
// number of words and the words as parts, the index-table entries, then the
// pages from page 2 on.
void keyword_seeds(const std::string &dir) {
    struct Entry {
        std::vector<const char *> keywords;
    } entries[] = {{{"APPLE", "FRUIT", "RED"}}, {{"CHERRY", "FRUIT", "RED"}}, {{"SKY", "BLUE"}},
                   {{"PLUM", "FRUIT"}}, {{"FIRE", "RED", "HOT"}}};
    TextFileBuilder file;
    std::vector<WordEntry> keys, words;
    for (const Entry &e : entries) {
        // One page per entry, from page 2 on, so every keyword of an entry leads to the same
        // position. FRUIT is on pages 2, 3 and 5 and RED on 2, 3 and 6, so the words of the "two"
        // seed have pages 2 and 3 in common.
        const Position at{file.append(EntryText().raw(full_width(e.keywords[0])).end().bytes()), 0};
        for (const char *k : e.keywords) keys.push_back({full_width(k), at, at, {}});
        words.push_back({full_width(e.keywords[0]), at, at, {}});
    }
    std::vector<std::pair<int, int>> table;
    table.push_back({0x80, add_word_index(file, IndexEntry{0x80}, keys, WordIndexLayout{LeafKind::variable, 0, '\0', 4}).root});
    table.push_back({0x91, add_word_index(file, IndexEntry{0x91}, words).root});
    const unsigned key_root = unsigned(table[0].second), word_root = unsigned(table[1].second);
    // Two entries, one per multi search, that point back at the word and keyword roots already
    // built.
    table.push_back({0xFF, file.append(multi_search_page({MultiEntryData{jis("\xBB\xE1"), {{0x91, word_root}}},
                                                           MultiEntryData{jis("\xBB\xE2"), {{0xA1, key_root}}}}))});
    std::string index;
    index += char(table.size());
    for (const auto &[kind, page] : table) index += char(kind) + be16(unsigned(page));
    // The pages and the index table are the same for all seeds below; flags and words are what
    // differ. The first 2048 bytes go because the target writes its own table page.
    const std::string pages = file.build().substr(2048);
    struct Seed {
        const char *name;
        int flags;
        // The bytes must be in the encoding the flags choose: UTF-8 with 4, otherwise EUC-JP or,
        // with 2, ISO 8859-1. Six words is the most the target reads, and a count of 7 would mean
        // a NULL array.
        std::vector<std::string> words;
    } seeds[] = {
        {"one", 0, {"fruit"}},
        {"two", 0, {"FRUIT", "red"}},
        {"five", 1, {"red", "fruit", "apple", "red", "fruit"}},
        {"six", 0, {"a", "b", "c", "d", "e", "f"}},
        {"blanks", 0, {"  ", "red "}},
        {"long", 1, {std::string(300, 'a')}},
        {"utf8", 4, {"ＲＥＤ", "fruit"}},
        {"kana", 0, {"\xA5\xAB\xA1\xBC"}},
        {"iso", 2, {"caf\xE9"}},
    };
    for (const Seed &seed : seeds) {
        std::string head(1, char(seed.flags));
        head += char(seed.words.size());
        // The 300-byte word of "long" gets the length bytes 01 2C.
        for (const std::string &w : seed.words) head += part(w);
        write_seed(dir, seed.name, head + index + pages);
    }
}

// fuzz_gaiji_map: a flags byte (1 EPWING, 2 ISO 8859-1), a chunk-size
// byte, the parts map file, entry and search word, then bytes to convert.
void gaiji_map_seeds(const std::string &dir) {
    // Mixes usable lines with awkward ones: a combined pair, a "-" with a replacement text, a line
    // of no known form, a second line for hA121, the surrogate D800, and 110000, one past the last
    // Unicode code point.
    const std::string map = "# map\nhA121\tu00E9\nhA122 u0041+u030A\nzB24C\tu9DD7,u0301\nhA123\t-\t(ae)\n"
                            "zA121\tu1F600\t# emoji\nbad line\nhA121\tu0042\nzB24D\tuD800\nzB24E\tu110000\n\n";
    EntryText entry;
    // Uses codes from the map above, among them B24E, whose map line gives the value past the end
    // of Unicode. A121 appears both inside and outside the narrow region, to meet the separate h
    // and z lines.
    entry.text("見出し").narrow_start().external(0xA121).external(0xA122).external(0xA123).narrow_end()
        .external(0xB24C).external(0xA121).newline().text("本文").external(0xB24E).end();
    // Two EUC-JP characters, ASCII and a half-width kana, then FF FE, which is not valid EUC-JP,
    // and a lone lead byte A1 with nothing after it.
    const std::string convert = "\xA4\xA2\xB0\xA1 abc \x8E\xB1\xFF\xFE\xA1";
    write_seed(dir, "eb", std::string("\x00\x05", 2) + part(map) + part(entry.bytes()) + part("é") + convert);
    // The search word is U+9DD7 followed by the combining accent U+0301, the same pair that the
    // map gives for zB24C. The chunk-size byte is 0, the smallest there is.
    write_seed(dir, "epwing-small", std::string("\x01\x00", 2) + part(map) + part(entry.bytes()) + part("鷗́") + convert);
    write_seed(dir, "iso", std::string("\x02\x10", 2) + part("h0121\tu00E9\n") +
                               part(EntryText().latin("caf\xE9").external(0x0121).end().bytes()) + part("café") +
                               "caf\xE9\xFF");
}

}  // namespace

// Without exactly one argument it returns 1 before any seed is written. Each call below fills a
// subdirectory of its own, so their order does not matter.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 1;
    }
    const std::string top = argv[1];
    book_seeds(top + "/book");
    reader_seeds(top + "/reader");
    appendix_seeds(top + "/appendix");
    word_seeds(top + "/word");
    shell_seeds(top + "/shell");
    text_seeds(top + "/text");
    media_seeds(top + "/media");
    index_walk_seeds(top + "/index_walk");
    serve_seeds(top + "/serve");
    keyword_seeds(top + "/keyword");
    gaiji_map_seeds(top + "/gaiji_map");
    return 0;
}
