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

std::string part(const std::string &bytes) { return be16(unsigned(bytes.size())) + bytes; }

void write_seed(const std::string &dir, const std::string &name, const std::string &bytes) {
    write_file(dir + "/" + name, bytes);
}

// A subbook text file with word, end-word and kana indexes, entries with
// references and external characters, a menu, a copyright notice, an EB
// font and a multi-search page.
std::string subbook_text(bool with_font) {
    TextFileBuilder file;
    std::vector<WordEntry> words, ends;
    const char *headwords[] = {"A", "AB", "ABC", "B", "Z"};
    for (const char *word : headwords) {
        EntryText entry;
        entry.raw(full_width(word)).newline().indent(2).text("本文").external(0xA121).narrow_start().external(0xA122)
            .narrow_end().keyword_start(1).text("語").keyword_end().reference_start().text("参照")
            .reference_end(2, 0).newline().indent(1).text("次").end();
        const int page = file.append(entry.bytes());
        const Position at{page, 0};
        words.push_back({full_width(word), at, at, {}});
        ends.push_back({reversed_pairs(full_width(word)), at, at, {}});
    }
    words.push_back({jis("\xA4\xA2\xA4\xA4"), {2, 0}, {2, 0}, {}});
    add_word_index(file, IndexEntry{0x91}, words);
    add_word_index(file, IndexEntry{0x92}, words, WordIndexLayout{LeafKind::fixed});
    add_word_index(file, IndexEntry{0x90}, words, WordIndexLayout{LeafKind::group});
    add_word_index(file, IndexEntry{0x71}, ends);
    file.add_index_entry(IndexEntry{0x01, unsigned(file.append(EntryText().text("目次").end().bytes()))});
    file.add_index_entry(IndexEntry{0x02, unsigned(file.append(EntryText().text("著作権").end().bytes()))});
    if (with_font) {
        file.add_index_entry(IndexEntry{0xF1, unsigned(file.append(font_area(pattern_font(8, 16, 0xA121, 4))))});
        file.add_index_entry(IndexEntry{0xF2, unsigned(file.append(font_area(pattern_font(16, 16, 0xA121, 4))))});
    }
    // Media areas and an entry whose regions refer to them.
    const std::vector<Position> pictures = add_color_picture_area(file, {bmp_file(3, 2), jpeg_file(8, 8)});
    const std::vector<SoundSpan> sounds =
        add_sound_area(file, {{VORN_MEDIA_WAVE, wave_file(8000, 1, 8, 40)}, {VORN_MEDIA_MIDI, midi_file(2)}});
    file.append(EntryText().text("図").color_graphic_start(VORN_MEDIA_BMP, pictures[0]).text("絵").color_graphic_end()
                    .color_graphic_start(VORN_MEDIA_JPEG, pictures[1]).color_graphic_end()
                    .sound_file_start(VORN_MEDIA_WAVE, sounds[0].first, sounds[0].last).text("音").sound_file_end()
                    .sound_file_start(VORN_MEDIA_MIDI, sounds[1].first, sounds[1].last).sound_file_end().end()
                    .bytes());
    MultiEntryData multi{jis("\xBB\xE1"), {{0x91, 2}, {0x71, 3}}};
    file.add_index_entry(IndexEntry{0xFF, unsigned(file.append(multi_search_page({multi})))});
    // The headwords as keywords, and a multi search with indexes of its own.
    add_keyword_index(file, IndexEntry{}, words, WordIndexLayout{LeafKind::group});
    add_multi_search(file, IndexEntry{}, {{jis("\xC0\xAB"), words, ends, {}, {}}, {jis("\xCC\xBE"), {}, {}, words, {}}});
    return file.build();
}

void book_seeds(const std::string &dir) {
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        const std::string catalog = catalog_bytes(disc, {{jis("\xBC\xAD\xBD\xF1"), "SUB"}});
        const std::string language =
            language_bytes(2, {{1, "English", {{1, "one"}, {2, "two"}}}, {5, "Japanese", {{1, "x"}}}});
        const std::string text = subbook_text(disc == VORN_DISC_EB);
        write_seed(dir, disc == VORN_DISC_EB ? "eb" : "epwing",
                   std::string(1, char(disc)) + part(catalog) + part(language) + text);
        write_seed(dir, disc == VORN_DISC_EB ? "eb-no-language" : "epwing-no-language",
                   std::string(1, char(disc)) + part(catalog) + part("") + text);
    }
}

void reader_seeds(const std::string &dir) {
    std::string text;
    for (int i = 0; text.size() < 20000; ++i) text += "entry " + std::to_string(i) + " \xB0\xA1\xA4\xA2\n";
    const std::string offsets = std::string("\x00\x00\x00\x08\x00\x00", 6) + "\x00\x07\xF0\x00\x40\x00" +
                                "\x00\x40\x10\x10\x00\x02" + "\x00\x00\x10\x00\x10\x01";
    write_seed(dir, "vpack-0", part(offsets) + vpack_bytes(text, 0));
    write_seed(dir, "vpack-3", part(offsets) + vpack_bytes(text, 3));
    write_seed(dir, "vpack-empty", part(offsets) + vpack_bytes("", 0));
    write_seed(dir, "honmon2", part(offsets) + honmon2_bytes(text).bytes);
}

void appendix_seeds(const std::string &dir) {
    AppendixSubbookSpec spec;
    spec.directory = "SUB";
    spec.narrow = AltArea{0xA121, {"a", "bb", std::string(40, 'c')}};
    spec.wide = AltArea{0xA121, {"W1", "W2"}};
    spec.stop_code1 = 0x1F09;
    spec.stop_code2 = 0x0001;
    for (int disc : {VORN_DISC_EB, VORN_DISC_EPWING}) {
        const std::string catalog = catalog_bytes(disc, {{"", "SUB"}});
        write_seed(dir, disc == VORN_DISC_EB ? "eb" : "epwing",
                   std::string(1, char(disc)) + part(catalog) + appendix_data_bytes(spec));
    }
}

void word_seeds(const std::string &dir) {
    const std::pair<const char *, std::string> words[] = {
        {"ascii", "  New  York\t"},
        {"kana", "\xA5\xAB\xA1\xBC\xA5\xC3\xA5\xD1"},
        {"kanji", "\xB0\xA1\xA1\xA1\xB0\xA2"},
        {"halfwidth", "\x8E\xB1\x8E\xDE"},
        {"mixed", "ab\xA4\xA2 1"},
    };
    for (const auto &[name, word] : words) {
        write_seed(dir, std::string("jis-") + name, std::string("\x00\x00\x00\x00\x07", 5) + word);
        write_seed(dir, std::string("rules-") + name, std::string("\x00\x55\x55\x40\x07", 5) + word);
    }
    write_seed(dir, "iso", std::string("\x01\x00\x00\x00\x07", 5) + "caf\xE9 au lait");
}

// fuzz_text: a flags byte (1 EPWING, 2 ISO 8859-1, 4 Shift JIS, 8 long
// hooks), the chunk and offset bytes, then the entry.
void text_seeds(const std::string &dir) {
    EntryText jis;
    jis.text("見出し").newline().indent(2).text("本文").narrow_start().text("あ").narrow_end()
        .external(0xA121).keyword_start(1).text("語").keyword_end().reference_start().text("参照")
        .reference_end(2, 0).emphasis_start().text("強").emphasis_end().newline().indent(1).text("次").end();
    EntryText regions;
    regions.subscript_start().text("下").subscript_end().superscript_start().text("上").superscript_end()
        .picture_start().text("図").picture_end(3, 4).sound_start().text("音").sound_end()
        .link_start().text("先").link_end(5, 6).end();
    EntryText latin;
    latin.latin("caf\xE9 ").external(0x0141).newline().latin("au lait").end();
    write_seed(dir, "eb-jis", std::string("\x00\x08\x00", 3) + jis.bytes());
    write_seed(dir, "epwing-sjis-long-hooks", std::string("\x0D\x01\x02", 3) + jis.bytes());
    write_seed(dir, "regions", std::string("\x08\x20\x00", 3) + regions.bytes());
    write_seed(dir, "iso", std::string("\x02\x04\x00", 3) + latin.bytes());
}

void shell_seeds(const std::string &dir) {
    write_seed(dir, "browse", "list\ninfo\nselect 1\nsubinfo\nmenu\ncopyright\nfont\nfont h a121\n");
    write_seed(dir, "search", "select 1\nsearch apple\nsearch \"ap*\" 2\nset search-method exact\n"
                              "search apple\ncontent 1\ncontent 2:0 1 1\nset search-method endword\nsearch le\n");
    write_seed(dir, "variables", "set a \"b c\"\nshow a\nunset a b\nset kanji-code XYZ\nhelp\nhelp search\n"
                                 "kmode euc\nkmode utf8\ncolor red blue\ncolor off\nset max-hits 1\n");
}

}  // namespace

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
    return 0;
}
