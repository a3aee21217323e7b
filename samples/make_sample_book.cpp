// Writes the sample book, a little English-Japanese and Japanese-English
// dictionary, into the directory named on the command line, and its
// appendix into that name followed by "-appendix".
//
// The book is an EB book with one subbook, SAMPLE: every entry on a page of
// its own (the heading is the entry's first line), a word index and an
// end-word index over English and Japanese headwords, a menu, a copyright
// notice, 16-dot narrow and wide external characters, an appendix that
// gives alternation text for some of them, and a few colour pictures and
// sounds (made here) behind the indexes.
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "font_writer.h"
#include "index_writer.h"
#include "media_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"

using namespace vorn_test;

namespace {

// One word pair: the English headword, the Japanese reading (kana), its
// written form (may equal the reading) and a short English gloss.
struct Pair {
    const char *english;
    const char *kana;
    const char *written;
    // english() sends this text through ascii_jis, so a gloss may hold just ASCII letters, digits
    // and the punctuation listed there; another character makes the program throw instead of
    // writing the book.
    const char *gloss;
};

// The order of the rows fixes the page numbers, and the menu picks rows by index: 0 apple, 2
// grape, 10 dog, 11 cat and 17 mountain. Inserting or moving a row means changing those indexes in
// the menu too, or its references lead to other words.
const Pair pairs[] = {
    {"apple", "りんご", "林檎", "a round fruit with red or green skin"},
    {"orange", "みかん", "蜜柑", "a sweet citrus fruit"},
    {"grape", "ぶどう", "葡萄", "a small fruit growing in bunches"},
    {"peach", "もも", "桃", "a soft fruit with a large stone"},
    {"cherry", "さくらんぼ", "桜桃", "a small red fruit with a stone"},
    {"banana", "バナナ", "バナナ", "a long yellow fruit"},
    {"strawberry", "いちご", "苺", "a red fruit with seeds on its skin"},
    {"pear", "なし", "梨", "a sweet juicy fruit"},
    {"melon", "メロン", "メロン", "a large round fruit"},
    {"watermelon", "すいか", "西瓜", "a large fruit with red flesh"},
    {"dog", "いぬ", "犬", "an animal kept as a pet"},
    {"cat", "ねこ", "猫", "a small furry animal"},
    {"bird", "とり", "鳥", "an animal with wings and feathers"},
    {"fish", "さかな", "魚", "an animal that lives in water"},
    {"horse", "うま", "馬", "a large animal people ride"},
    {"cow", "うし", "牛", "a farm animal kept for milk"},
    {"rabbit", "うさぎ", "兎", "a small animal with long ears"},
    {"mountain", "やま", "山", "a very high hill"},
    {"river", "かわ", "川", "water flowing to the sea"},
    {"sea", "うみ", "海", "the salt water of the earth"},
    {"sky", "そら", "空", "the space above the earth"},
    {"rain", "あめ", "雨", "water falling from clouds"},
    {"snow", "ゆき", "雪", "soft white frozen water"},
    {"flower", "はな", "花", "the coloured part of a plant"},
    {"tree", "き", "木", "a tall plant with a trunk"},
    {"book", "ほん", "本", "pages bound together"},
    {"dictionary", "じしょ", "辞書", "a book that explains words"},
    {"water", "みず", "水", "the liquid of rivers and rain"},
    {"fire", "ひ", "火", "heat and light from burning"},
    {"moon", "つき", "月", "it shines in the night sky"},
    {"star", "ほし", "星", "a point of light in the night sky"},
    {"music", "おんがく", "音楽", "sounds arranged to please"},
    {"sun", "たいよう", "太陽", "the star that gives us light"},
    {"heart", "こころ", "心", "the centre of feelings"},
};

// External characters: narrow é ï ü à from 0xA121, wide ♪ ① sun heart
// from 0xB121.  The appendix has alternation text for all but à, the sun
// and the heart, which therefore show as gaiji tags.
constexpr unsigned narrow_e_acute = 0xA121;
constexpr unsigned narrow_i_diaeresis = 0xA122;
constexpr unsigned narrow_u_diaeresis = 0xA123;
constexpr unsigned narrow_a_grave = 0xA124;
constexpr unsigned wide_note = 0xB121;
constexpr unsigned wide_circled_one = 0xB122;
constexpr unsigned wide_sun = 0xB123;
constexpr unsigned wide_heart = 0xB124;

// The glyphs carry no codes of their own. They go into the font in this order, starting at
// narrow_e_acute, so a glyph's place must match the constant for its character: the third drawing
// belongs to 0xA123.
const char *const narrow_glyphs[] = {
    // é
    "........" "....##.." "...##..." "........" "..####.." ".##..##." ".##..##." ".######."
    ".##....." ".##....." ".##..##." "..####.." "........" "........" "........" "........",
    // ï
    "........" ".##..##." "........" "........" "..###..." "...##..." "...##..." "...##..."
    "...##..." "...##..." "...##..." "..####.." "........" "........" "........" "........",
    // ü
    "........" ".##..##." "........" "........" ".##..##." ".##..##." ".##..##." ".##..##."
    ".##..##." ".##..##." ".##.###." "..##.##." "........" "........" "........" "........",
    // à
    "........" "..##...." "...##..." "........" "..####.." ".....##." "..#####." ".##..##."
    ".##..##." ".##..##." ".##..##." "..###.##" "........" "........" "........" "........",
};

// As with the narrow glyphs, the order follows the code constants, here starting at wide_note.
// Each drawing has 16 rows of 16 dots and becomes 32 bytes of bitmap.
const char *const wide_glyphs[] = {
    // ♪
    "................" ".......##......." ".......####....." ".......##.##...." ".......##..##..." ".......##...#..."
    ".......##......." ".......##......." ".......##......." "...######......." "..#######......." "..######........"
    "...####........." "................" "................" "................",
    // ①
    "................" ".....######....." "...##......##..." "..#....##....#.." ".#....###.....#." ".#......#.....#."
    "#.......#......#" "#.......#......#" "#.......#......#" "#.......#......#" ".#......#.....#." ".#....#####...#."
    "..#..........#.." "...##......##..." ".....######....." "................",
    // sun
    "................" ".......##......." "..#....##....#.." "...#........#..." "......####......" ".....######....."
    "....########...." "##..########..##" "##..########..##" "....########...." ".....######....." "......####......"
    "...#........#..." "..#....##....#.." ".......##......." "................",
    // heart
    "................" "................" "...###....###..." "..#####..#####.." ".##############." ".##############."
    ".##############." "..############.." "...##########..." "....########...." ".....######....." "......####......"
    ".......##......." "................" "................" "................",
};

// A glyph drawn with '#' for set dots, rows of width dots, as a bitmap.
std::string glyph_bitmap(const char *art, int width) {
    // Eight dots make one byte with the leftmost dot in the highest bit, so the row ".##..##."
    // gives 0x40 + 0x20 + 0x04 + 0x02 = 0x66. The width must be a multiple of 8 and the drawing
    // must consist of whole rows, because the inner loops read a full row without checking the end
    // of the string.
    std::string bits;
    const std::string rows(art);
    for (std::size_t row = 0; row * std::size_t(width) < rows.size(); ++row) {
        for (int byte = 0; byte < width / 8; ++byte) {
            unsigned value = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (rows[row * std::size_t(width) + std::size_t(byte * 8 + bit)] == '#') value |= 0x80u >> bit;
            bits += char(value);
        }
    }
    return bits;
}

// ASCII text as the 7-bit JIS X 0208 pairs a JIS book stores for it.
std::string ascii_jis(const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        // Row 3 of JIS X 0208 keeps the ASCII order of letters and digits, so the first byte is
        // 0x23 and the second is the ASCII code itself: 'a' becomes 0x23 0x61. The cast is needed
        // because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += char(0x23);
            out += c;
            continue;
        }
        // Punctuation has no such regular mapping. These characters lie in row 1, whose first byte
        // is 0x21, and each needs its own second byte: a comma becomes 0x21 0x24.
        int cell;
        switch (c) {
        case ' ': cell = 0x21; break;
        case ',': cell = 0x24; break;
        case '.': cell = 0x25; break;
        case ':': cell = 0x27; break;
        case ';': cell = 0x28; break;
        case '?': cell = 0x29; break;
        case '!': cell = 0x2A; break;
        case '/': cell = 0x3F; break;
        case '\'': cell = 0x47; break;
        case '(': cell = 0x4A; break;
        case ')': cell = 0x4B; break;
        case '-': cell = 0x5D; break;
        case '&': cell = 0x75; break;
        default: throw std::invalid_argument(std::string("no JIS form for ") + c);
        }
        out += char(0x21);
        out += char(cell);
    }
    return out;
}

// English words are stored in full width and shown narrow, so the shell's
// narrow hook prints them as ASCII.
EntryText &english(EntryText &text, const std::string &ascii) {
    // The bytes go in through raw because ascii_jis has already turned them into JIS pairs, while
    // the text calls elsewhere are given UTF-8 literals. The return value lets a caller go on
    // chaining.
    return text.narrow_start().raw(ascii_jis(ascii)).narrow_end();
}

std::string upper(std::string s) {
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What one page of the book is built from, and the words that lead to it. Each key later yields
// one record in the word index and one in the end-word index, all pointing at the same page.
struct Entry {
    EntryText text;
    std::vector<std::string> keys;  // as the index stores them
};

// The offset is 0 because an entry starts at the top of its page. The index records use this same
// position for both the heading and the text.
Position page_position(int page) { return Position{page, 0}; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-directory\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    const std::string appendix_dir = dir + "-appendix";
    make_directories(dir);
    make_directories(appendix_dir);

    // Every entry takes one page after the index table: entry i is on page
    // 2 + i, so references can name entries before they are written.
    const int pair_count = int(sizeof pairs / sizeof pairs[0]);
    // Each pair yields two entries, the English one first, so English pages are even and Japanese
    // pages odd. Pair 0 is on pages 2 and 3, pair 11 on pages 24 and 25. The check after the
    // entries are appended guards these formulas.
    auto english_page = [](int i) { return 2 + 2 * i; };
    auto japanese_page = [](int i) { return 3 + 2 * i; };

    // Colour pictures and sounds, made here: they go after the indexes, so
    // the text that refers to them is laid out twice, first to learn where
    // the areas begin.
    const std::vector<std::string> pictures = {bmp_file(48, 32, 1), jpeg_file(64, 40, 3), jpeg_file(24, 24, 6)};
    // Entries refer to pictures and sounds by their place in these lists: picture 0 is the BMP,
    // pictures 1 and 2 are JPEG, sound 0 is WAVE and sound 1 is MIDI. The kind given at each place
    // of use has to agree with this order.
    const std::vector<SoundFile> sounds = {{VORN_MEDIA_WAVE, wave_file(8000, 1, 16, 4000)},
                                           {VORN_MEDIA_MIDI, midi_file(8)}};
    // Lays out the whole text file on the assumption that the media areas start at media_page, and
    // returns its bytes. The page where they really start in this layout goes to next_media_page,
    // so the caller can compare the two.
    auto build = [&](int media_page, int *next_media_page) {
    std::vector<Position> picture_at;
    std::vector<SoundSpan> sound_at;
    {
        // The area is built here just to learn the picture positions and its size; the copy that
        // ends up in the book is appended near the end of this function.
        const std::string area = color_picture_area(media_page, pictures, &picture_at);
        // Sounds follow the pictures directly, so their first page is the picture area's first
        // page plus its length in 2048-byte pages: 6144 bytes would move it on by 3. The division
        // drops a remainder, so the area has to fill whole pages.
        sound_area(media_page + int(area.size() / 2048), sounds, &sound_at);
    }
    std::vector<Entry> entries;
    for (int i = 0; i < pair_count; ++i) {
        const Pair &p = pairs[i];
        // True for words written in kana, such as バナナ. They get no bracketed second form and no
        // second key, which would only repeat the first.
        const bool same = std::string(p.kana) == p.written;
        Entry en;
        english(en.text, p.english);
        en.text.newline().text("〔名〕").text(p.written);
        if (!same) en.text.text("（").text(p.kana).text("）");
        en.text.newline();
        english(en.text, std::string("(") + p.gloss + ")");
        en.text.newline().text("→").reference_start().text(same ? p.kana : p.written);
        // The target is given at the end of the reference, not at its start. The Japanese page is
        // not yet written at this point, so its number comes from the formula: apple, pair 0,
        // refers to page 3.
        en.text.reference_end(unsigned(japanese_page(i)), 0).newline();
        // The extra lines are chosen by comparing the English headword, so renaming one of these
        // three words in the table silently drops its symbol from the book.
        if (std::string(p.english) == "music") en.text.text("例：").external(wide_note).text("　音楽を聴く").newline();
        if (std::string(p.english) == "sun") en.text.text("記号：").external(wide_sun).newline();
        if (std::string(p.english) == "heart") en.text.text("記号：").external(wide_heart).newline();
        en.text.end();
        // Index keys are upper case and full width, while the entry itself shows the word as the
        // table spells it.
        en.keys = {full_width(upper(p.english))};
        entries.push_back(en);

        Entry ja;
        ja.text.text(p.kana);
        if (!same) ja.text.text("【").text(p.written).text("】");
        ja.text.newline();
        english(ja.text, p.english);
        ja.text.text("　");
        english(ja.text, std::string("(") + p.gloss + ")");
        ja.text.newline().text("→").reference_start();
        english(ja.text, p.english);
        ja.text.reference_end(unsigned(english_page(i)), 0).newline().end();
        ja.keys = {jis(euc(p.kana))};
        // With the written form as a second key, both りんご and 林檎 lead to the same page.
        if (!same) ja.keys.push_back(jis(euc(p.written)));
        entries.push_back(ja);
    }
    // Words with external characters in their headings.
    struct Accented {
        // The search word is the plain ASCII spelling, because the heading's external character is
        // not part of the key: "naive" finds the entry whose heading is "na", the character 0xA122
        // and "ve".
        const char *key;
        const char *before;
        unsigned character;
        const char *after;
        const char *japanese;
        const char *gloss;
    };
    const Accented accented[] = {
        {"cafe", "caf", narrow_e_acute, "", "喫茶店", "a small restaurant"},
        {"naive", "na", narrow_i_diaeresis, "ve", "純真な", "simple and trusting"},
        {"muesli", "m", narrow_u_diaeresis, "esli", "シリアル", "a breakfast of grain and fruit"},
        {"voila", "voil", narrow_a_grave, "", "ほら", "there it is"},
    };
    // These entries and the ones below come after all pairs. Placed earlier, they would push the
    // pairs off the pages that the formulas and references expect.
    for (const Accented &a : accented) {
        Entry e;
        // An empty part after the character, as in the "cafe" row, adds no bytes. The external
        // character stands inside the narrow region together with the letters around it.
        e.text.narrow_start().raw(ascii_jis(a.before)).external(a.character).raw(ascii_jis(a.after)).narrow_end();
        e.text.newline().text(a.japanese).newline();
        english(e.text, std::string("(") + a.gloss + ")");
        e.text.newline().end();
        e.keys = {full_width(upper(a.key))};
        entries.push_back(e);
    }
    {
        Entry e;
        english(e.text, "one");
        e.text.newline().text("〔数〕一　").external(wide_circled_one).newline();
        english(e.text, "(the first number)");
        e.text.newline().end();
        e.keys = {full_width("ONE")};
        entries.push_back(e);
    }

    {
        // Pictures: a captioned one and one in line; the rainbow's JPEG is
        // stored once and shown twice.
        Entry e;
        english(e.text, "rainbow");
        e.text.newline().text("〔名〕虹（にじ）").newline();
        english(e.text, "(an arc of colours in the sky)");
        e.text.newline().color_graphic_start(VORN_MEDIA_BMP, picture_at[0]).text("色の移り変わり")
            .color_graphic_end().newline();
        e.text.color_graphic_start(VORN_MEDIA_JPEG, picture_at[1]).color_graphic_end().newline().end();
        e.keys = {full_width("RAINBOW"), jis(euc("にじ"))};
        entries.push_back(e);
    }
    {
        Entry e;
        english(e.text, "bell");
        e.text.newline().text("〔名〕鈴（すず）").newline();
        english(e.text, "(a metal cup that rings)");
        e.text.newline().text("音：").sound_file_start(VORN_MEDIA_WAVE, sound_at[0].first, sound_at[0].last)
            .text("鈴の音").sound_file_end().text("　曲：")
            .sound_file_start(VORN_MEDIA_MIDI, sound_at[1].first, sound_at[1].last).text("ドレミ")
            .sound_file_end().newline();
        // This is the JPEG the rainbow entry already shows: both entries hold the same position,
        // and the picture area stores the data once.
        e.text.color_graphic_start(VORN_MEDIA_JPEG, picture_at[1]).text("虹").color_graphic_end().newline().end();
        e.keys = {full_width("BELL"), jis(euc("すず"))};
        entries.push_back(e);
    }

    TextFileBuilder file;
    std::vector<WordEntry> words, endwords;
    std::vector<int> pages;
    for (const Entry &e : entries) {
        // The page comes from the builder rather than from the formula, so the index records stay
        // right for the entries that have no formula.
        const int page = file.append(e.text.bytes());
        pages.push_back(page);
        for (const std::string &key : e.keys) {
            words.push_back(WordEntry{key, page_position(page), page_position(page), {}});
            // An end-word search matches from the last character backwards, so this index holds
            // each key with its two-byte characters in reverse order: りんご is stored as ごんり.
            endwords.push_back(WordEntry{reversed_pairs(key), page_position(page), page_position(page), {}});
        }
    }
    // Entry 2i is the English side of pair i and entry 2i + 1 the Japanese side. If an entry grew
    // past one page, all later ones would move and the references already written into the text
    // would be wrong, so the program stops here.
    for (int i = 0; i < pair_count; ++i)
        if (pages[std::size_t(2 * i)] != english_page(i) || pages[std::size_t(2 * i + 1)] != japanese_page(i))
            throw std::logic_error("entries are not where the references expect them");

    EntryText menu;
    menu.text("サンプル辞書　目次").newline();
    english(menu, "Fruit: ");
    menu.reference_start();
    english(menu, "apple");
    // The menu names its targets by pair index through the same formulas: apple is page 2, grape
    // 6, dog 22, cat 24, and やま further down page 37.
    menu.reference_end(unsigned(english_page(0)), 0);
    english(menu, ", ");
    menu.reference_start();
    english(menu, "grape");
    menu.reference_end(unsigned(english_page(2)), 0);
    menu.newline();
    english(menu, "Animals: ");
    menu.reference_start();
    english(menu, "dog");
    menu.reference_end(unsigned(english_page(10)), 0);
    english(menu, ", ");
    menu.reference_start();
    english(menu, "cat");
    menu.reference_end(unsigned(english_page(11)), 0);
    menu.newline();
    menu.color_graphic_start(VORN_MEDIA_JPEG, picture_at[2]).color_graphic_end();
    menu.text("和英：").reference_start().text("りんご").reference_end(unsigned(japanese_page(0)), 0);
    menu.text("、").reference_start().text("やま").reference_end(unsigned(japanese_page(17)), 0);
    menu.newline().end();
    file.add_index_entry({0x01, unsigned(file.append(menu.bytes()))});

    EntryText copyright;
    english(copyright, "Vorn sample dictionary.");
    copyright.newline();
    english(copyright, "Written for the Vorn project; free to copy, change and share.");
    copyright.newline().end();
    file.add_index_entry({0x02, unsigned(file.append(copyright.bytes()))});

    // The font gets the code of its first character, and the bitmaps follow in drawing order, so
    // the codes must run on without gaps.
    FontData narrow{8, 16, int(narrow_e_acute), {}};
    for (const char *art : narrow_glyphs) narrow.bitmaps.push_back(glyph_bitmap(art, 8));
    FontData wide{16, 16, int(wide_note), {}};
    for (const char *art : wide_glyphs) wide.bitmaps.push_back(glyph_bitmap(art, 16));
    file.add_index_entry({0xF1, unsigned(file.append(font_area(narrow)))});
    file.add_index_entry({0xF2, unsigned(file.append(font_area(wide)))});

    add_word_index(file, IndexEntry{0x91}, words);
    add_word_index(file, IndexEntry{0x71}, endwords);

    *next_media_page = file.next_page();
    // Pictures come before sounds, as in the position calculation at the top of the function, and
    // nothing may be appended between recording next_media_page and this call.
    add_color_picture_area(file, pictures);
    add_sound_area(file, sounds);
    return file.build();
    };
    int media_page = 0;
    // The first pass uses page 2 as a guess, and its bytes are thrown away. Only the page it
    // reports for the media areas is kept.
    build(2, &media_page);
    int again = 0;
    const std::string text_file = build(media_page, &again);
    // The second pass holds the final positions. They are right only if the different numbers left
    // the layout unchanged, so a second answer that differs from the first stops the program
    // before any book file is written.
    if (again != media_page) throw std::logic_error("the media areas moved");

    write_catalog(dir, VORN_DISC_EB, {{jis(euc("サンプル英和和英辞典")), "SAMPLE"}});
    write_book_file(dir, "SAMPLE/START", text_file);

    AppendixSubbookSpec appendix;
    // The same directory name appears in the catalog and in the path of the text file; all three
    // have to change together.
    appendix.directory = "SAMPLE";
    // The list starts at 0xA121 and covers three codes, so 0xA124 gets no alternation text. The
    // wide list likewise stops after 0xB122.
    appendix.narrow = AltArea{narrow_e_acute, {"e", "i", "u"}};
    appendix.wide = AltArea{wide_note, {euc("♪"), "(1)"}};
    write_appendix(appendix_dir, VORN_DISC_EB, {appendix});
    return 0;
}
