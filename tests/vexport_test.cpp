// vexport as a whole process: books from the book writer exported as JSON
// Lines and SQLite, checked against the library's own answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unorm2.h>

#include "book_writer.h"
#include "font_writer.h"
#include "index_writer.h"
#include "../tools/vexport/json_text.h"
#include "../tools/vexport/search_text.h"
#include "../tools/vexport/search_tokens.h"
#include "multi_writer.h"
#include "process.h"
#include "records.h"
#include "render.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;
using nlohmann::json;

namespace {

// InterruptedExportLeavesNothing hands this to posix_spawn, which does no PATH search, so it has
// to be a path to the program and not a bare name.
const std::string vexport = VORN_VEXPORT;
// The command-line shell reads the exported databases in a process of its own, so its SQLite must
// have FTS5 with the trigram tokenizer or the full-text queries fail.
const std::string sqlite3 = "/usr/bin/sqlite3";

// The names in a directory, sorted, one a line.
std::string list_dir(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    // directory_iterator gives names in no set order; sorting makes the result comparable with a
    // literal string.
    std::sort(names.begin(), names.end());
    std::string out;
    // Each name gets its own line end, so an empty directory gives "". The tests that expect
    // nothing left behind compare with exactly that.
    for (const std::string &n : names) out += n + "\n";
    return out;
}

std::vector<json> parse_lines(const std::string &text) {
    std::vector<json> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "the last line has no line end";
        if (end == std::string::npos) break;
        const std::string line = text.substr(at, end - at);
        out.push_back(json::parse(line));  // throws, failing the test, when not JSON
        // Lines are written by hand: byte for byte what nlohmann writes.
        EXPECT_EQ(line, out.back().dump(-1, ' ', false, json::error_handler_t::replace));
        at = end + 1;
    }
    return out;
}

// An EB book of one subbook DICT whose text file is file's.
void write_dict_book(const std::string &dir, const TextFileBuilder &file) {
    write_catalog(dir, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}});
    write_book_file(dir, "DICT/START", file.build());
}

// Keeps the order of the records. The const operator[] of the JSON library requires the key to
// exist, so each record passed in must have a "type".
std::vector<json> of_type(const std::vector<json> &records, const std::string &type) {
    std::vector<json> out;
    for (const json &r : records)
        if (r["type"] == type) out.push_back(r);
    return out;
}

// One entry of a test book: its text and its keys (as typed into the index:
// full-width ASCII in JIS) per index kind.
struct BookEntry {
    // Must already be closed with end(), since ExportBook appends these bytes as they are.
    EntryText text;
    std::vector<std::string> words;     // general word index
    // Written here in reading order; the ExportBook constructor does the reversing.
    std::vector<std::string> endwords;  // general end-word index (stored reversed)
    std::vector<std::string> keywords;  // keyword index
};

// An EB book of one subbook DICT: entry i on page 2 + i, then the indexes,
// a menu, a copyright notice and a 16-dot narrow font from 0xA121.
struct ExportBook {
    TempDir dir;
    // positions[i] is the start of entries[i]. The tests use it to look up the library's text for
    // the same entry.
    std::vector<Position> positions;
    // Element i is the bitmap of character 0xA121 + i. It stays empty when the book is built
    // without extras.
    std::vector<std::string> font_bitmaps;

    // The entries are appended first, so their pages depend only on their order and not on the
    // extras or indexes that follow. With extras, at least one entry is needed, because the menu
    // refers to positions[0].
    explicit ExportBook(const std::vector<BookEntry> &entries, bool with_extras = true,
                        const std::string &directory = "DICT") {
        TextFileBuilder file;
        std::vector<WordEntry> words, endwords, keywords;
        for (const BookEntry &e : entries) {
            // append returns the page where the text was put, and an entry starts at offset 0 of
            // that page.
            const Position p{file.append(e.text.bytes()), 0};
            positions.push_back(p);
            for (const std::string &w : e.words) words.push_back({full_width(w), p, p, {}});
            // Reversal goes by two-byte character and not by byte, or the JIS codes would be torn
            // apart: ONE is stored as ＥＮＯ. The export has to turn it back.
            for (const std::string &w : e.endwords) endwords.push_back({reversed_pairs(full_width(w)), p, p, {}});
            for (const std::string &w : e.keywords) keywords.push_back({full_width(w), p, p, {}});
        }
        if (with_extras) {
            // The menu holds one reference, to the first entry. It adds one to the resolved
            // references that the SQLite test counts.
            file.add_index_entry({0x01, unsigned(file.append(EntryText().text("目次").reference_start().text("一")
                                                                 .reference_end(unsigned(positions[0].page), 0)
                                                                 .end().bytes()))});
            file.add_index_entry({0x02, unsigned(file.append(EntryText().text("著作権").end().bytes()))});
            // Four characters, 0xA121 to 0xA124. The media test uses 0xA125 as the first code that
            // has no bitmap.
            FontData narrow = pattern_font(8, 16, 0xA121, 4);
            font_bitmaps = narrow.bitmaps;
            file.add_index_entry({0xF1, unsigned(file.append(font_area(narrow)))});
        }
        // An index is added only when some entry has a key for it, so a book without end-words or
        // keywords has no such index at all.
        if (!words.empty()) add_word_index(file, IndexEntry{0x91}, words);
        if (!endwords.empty()) add_word_index(file, IndexEntry{0x71}, endwords);
        if (!keywords.empty()) add_word_index(file, IndexEntry{0x80}, keywords);
        // The directory in the catalogue and the one in the path below must be the same name,
        // since the catalogue is how the text file is found.
        write_catalog(dir.path, VORN_DISC_EB, {{jis(euc("辞書")), directory}});
        write_book_file(dir.path, directory + "/START", file.build());
    }
};

// The library's own text of an entry (default hooks, no appendix) in
// EUC-JP, converted to UTF-8 by the library.
std::string library_text(const std::string &book_dir, const Position &p, bool heading) {
    // Binds the book afresh on each call, so no reading position or hook is carried over from an
    // earlier entry.
    BookGuard book;
    EXPECT_EQ(vorn_bind(book.get(), book_dir.c_str()), 1);
    EXPECT_EQ(vorn_set_subbook(book.get(), 0), 0);
    // This is not a setting of the bound book, so it stays in force after the return. It is set
    // before the first read because the conversion at the end expects EUC-JP.
    kanji_mode = VORN_KANJI_EUC;
    EXPECT_EQ(vorn_seek(book.get(), &p), 0);
    std::string out;
    // One byte more than the length passed to the library, which leaves room for a terminating
    // null.
    char buffer[4097];
    for (;;) {
        const int n = heading ? vorn_heading(book.get(), nullptr, nullptr, buffer, 4096)
                              : vorn_text(book.get(), nullptr, nullptr, buffer, 4096);
        EXPECT_GE(n, 0);
        // Zero is the normal end of the entry. A negative result has just been recorded as a
        // failure and must also leave the loop, or it would be appended as a huge length.
        if (n <= 0) break;
        out.append(buffer, std::size_t(n));
    }
    // A two-byte EUC-JP character grows to three bytes in UTF-8, so twice the size is enough, and
    // the extra 4 bytes leave room for the terminator even when the text is empty.
    std::string utf8(out.size() * 2 + 4, '\0');
    // Cuts the string to the length the converter returns. A negative result would become a huge
    // size and make resize throw, which fails the test.
    utf8.resize(std::size_t(vorn_text_to_utf8(book.get(), out.c_str(), utf8.data(), int(utf8.size()))));
    return utf8;
}

// The order matters: the four entries land on pages 2 to 5 and the references inside them name
// those pages by number. They have 3, 4, 2 and 2 keys, 11 together, a total the SQLite test relies
// on. An entry added in front would shift each target.
std::vector<BookEntry> dictionary() {
    std::vector<BookEntry> e;
    e.push_back({EntryText().text("一").newline().text("数の始め。果物ではない。").end(), {"ONE", "ICHI"}, {"ONE"}, {}});
    // Page 2 is the entry 一 above, so this reference resolves.
    e.push_back({EntryText().text("林檎").newline().text("赤い果物。").reference_start().text("一").reference_end(2, 0)
                     .text("を見よ。").end(),
                 {"APPLE", "RINGO"}, {"APPLE"}, {"FRUIT"}});
    // The first reference leads to 林檎 on page 3. The second names page 900, where no entry starts,
    // and gives the tests their unresolved case.
    e.push_back({EntryText().text("蜜柑").newline().text("黄色い果物。").reference_start().text("林檎").reference_end(3, 0)
                     .reference_start().text("外").reference_end(900, 4).end(),
                 {"ORANGE"}, {}, {"FRUIT2"}});
    e.push_back({EntryText().text("山").newline().text("高い所。").end(), {"MOUNTAIN"}, {"MOUNTAIN"}, {}});
    return e;
}

// ---------------------------------------------------------------------------

// The exporter's JSON strings and numbers are the bytes nlohmann writes,
// for valid UTF-8 (copied), escapes, and invalid sequences (replaced).
TEST(Vexport, JsonTextIsWhatNlohmannWrites) {
    std::vector<std::string> texts = {
        "", "plain", "\"quoted\" and \\ back\\slash", "a/b", std::string("nul\0in", 6), "\x7F del",
        "caf\xC3\xA9 \xE3\x81\x82\xE6\xBC\xA2 \xF0\x9F\x98\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF",
        "<script>&'</script>", "\xC2\x80 C1 \xC2\x9F",
        // Invalid: a lone tail, overlong forms, a surrogate, past U+10FFFF,
        // cut sequences (inside and at the end), bytes that never occur.
        "x\x80y", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80", "\xE3\x81", "\xE3\x81x", "ab\xF0\x9F\x98", "\xF5\x80\x80\x80", "\xFE\xFF",
        "ok \xE3\x81\x82 then \xE3 bad \"q\"\n",
    };
    for (int c = 0; c < 0x20; ++c) texts.push_back(std::string("<") + char(c) + ">");
    for (const std::string &t : texts) {
        std::string out = "x";
        vexport::json_text::append_string(out, t);
        EXPECT_EQ(out, "x" + json(t).dump(-1, ' ', false, json::error_handler_t::replace)) << json(t).dump(-1, ' ', true, json::error_handler_t::replace);
    }
    for (long long n : {0LL, 7LL, -1LL, 1234567890123LL, LLONG_MAX, LLONG_MIN}) {
        std::string out;
        vexport::json_text::append_int(out, n);
        EXPECT_EQ(out, json(n).dump());
    }
}

TEST(Vexport, JsonLinesHoldEveryEntryOnceWithAllItsKeys) {
    ExportBook book(dictionary());
    const ProcessResult r = run_process({vexport, book.dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress line when standard error is no terminal
    const std::vector<json> records = parse_lines(r.out);
    // Has to be an ASSERT, since records[0] is read right after it.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]["type"], "subbook");
    EXPECT_EQ(records[0]["directory"], "DICT");
    EXPECT_EQ(records[0]["title"], "辞書");
    EXPECT_EQ(records[0]["entries"], 4);

    const std::vector<json> entries = of_type(records, "entry");
    ASSERT_EQ(entries.size(), 4u);
    // Entry ids are chosen by the exporter, so the test learns them by position in the loop below
    // and then checks the reference targets against them.
    std::map<std::string, long long> id_at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json &e = entries[i];
        const Position &p = book.positions[i];
        EXPECT_EQ(e["position"], vorn_render::position_text(p));  // text-position order
        EXPECT_EQ(e["directory"], "DICT");
        EXPECT_EQ(e["text"], library_text(book.dir.path, p, false));
        EXPECT_EQ(e["heading"], library_text(book.dir.path, p, true));
        id_at[e["position"]] = e["id"];
    }
    // Keys with the index each came from, end-word keys in reading order.
    std::multiset<std::string> keys;
    // A multiset, so that the order of the keys does not matter but a key exported twice still
    // shows.
    for (const json &k : entries[1]["keys"]) keys.insert(k["index"].get<std::string>() + "=" + k["key"].get<std::string>());
    EXPECT_EQ(keys, (std::multiset<std::string>{"word=ＡＰＰＬＥ", "word=ＲＩＮＧＯ", "endword=ＡＰＰＬＥ",
                                                "keyword=ＦＲＵＩＴ"}));
    // ONE and ICHI from the word index, and ONE once more from the end-word index.
    EXPECT_EQ(entries[0]["keys"].size(), 3u);
    // References: the target's entry id, or null when no entry is there.
    ASSERT_EQ(entries[1]["references"].size(), 1u);
    EXPECT_EQ(entries[1]["references"][0]["text"], "一");
    EXPECT_EQ(entries[1]["references"][0]["target"], "2:0");
    EXPECT_EQ(entries[1]["references"][0]["target_id"], id_at["2:0"]);
    ASSERT_EQ(entries[2]["references"].size(), 2u);
    // 3:0 is 林檎, the second entry.
    EXPECT_EQ(entries[2]["references"][0]["target_id"], id_at["3:0"]);
    EXPECT_TRUE(entries[2]["references"][1]["target_id"].is_null());
    const std::string html = entries[2]["html"];
    EXPECT_NE(html.find("<a class=\"reference\" href=\"#e" + std::to_string(id_at["3:0"]) +
                        "\" data-target=\"3:0\">林檎</a>"),
              std::string::npos)
        << html;
    // The page is written in hexadecimal: 900 is 384. Without an entry at the target there is
    // nothing to link to, so the markup is a span and not an anchor.
    EXPECT_NE(html.find("<span class=\"reference\" data-target=\"384:4\">外</span>"), std::string::npos) << html;

    // Then the menu and the copyright notice, records of their own.
    const std::vector<json> menu = of_type(records, "menu"), copyright = of_type(records, "copyright");
    ASSERT_EQ(menu.size(), 1u);
    ASSERT_EQ(copyright.size(), 1u);
    // The text of a reference is part of the record's plain text, so 一 follows 目次 directly.
    EXPECT_EQ(menu[0]["text"], "目次一");
    EXPECT_EQ(menu[0]["references"][0]["target_id"], id_at["2:0"]);
    EXPECT_EQ(copyright[0]["text"], "著作権");
    EXPECT_EQ(records.back()["type"], "copyright");
}

TEST(Vexport, SqliteDatabaseAnswersFullTextQueries) {
    ExportBook book(dictionary());
    TempDir out;
    const std::string db = out.path + "/book.db";
    const ProcessResult r = run_process({vexport, "--format", "sqlite", "-o", db, "-q", book.dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    // Exactly the entries whose text holds the word, through the full-text
    // index: a Japanese word is the phrase of its characters.
    const ProcessResult q = run_process(
        {sqlite3, db,
         "select e.position from entries_fts f join entries e on e.id = f.rowid where entries_fts match '\"果 物\"' "
         "order by e.id"});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2:0\n3:0\n4:0\n");
    const ProcessResult q2 = run_process({sqlite3, db, "select count(*) from entries_fts where entries_fts match '\"果 物 で\"'"});
    EXPECT_EQ(q2.out, "1\n");
    const ProcessResult tables = run_process(
        {sqlite3, db,
         "select (select count(*) from subbooks), (select count(*) from entries where type = 'entry'),"
         " (select count(*) from keys), (select count(*) from refs where target_entry is not null),"
         " (select group_concat(type) from entries where type != 'entry')"});
    EXPECT_EQ(tables.out, "1|4|11|3|menu,copyright\n");
    const ProcessResult key = run_process(
        {sqlite3, db, "select e.heading from keys k join entries e on e.id = k.entry where k.key = 'ＲＩＮＧＯ'"});
    EXPECT_EQ(key.out, "林檎\n");
    // Nothing is left beside the database.
    EXPECT_EQ(list_dir(out.path), "book.db\n");
}

// The queries the database is documented to answer, in the stock sqlite3:
// Japanese of any length as a phrase of its characters, Latin words whole
// or as a prefix, phrases, and keys by their folded form.
// Entries are read on several threads, each with a book of its own, and
// the full-text index is built in shares: the output is the same whatever
// the number of threads.  The book has batches enough for every thread and
// every share, external characters (written to --media) and references.
TEST(Vexport, ThreadsChangeNothingInTheOutput) {
    constexpr int count = 4500;
    std::vector<BookEntry> entries;
    const char *const words[] = {"山", "川", "林檎", "ねこ", "カタカナ", "果物"};
    const auto number = [](int n) {  // in full-width digits
        std::string out;
        for (char c : std::to_string(n)) out += std::string("\xEF\xBC") + char(0x90 + (c - '0'));
        return out;
    };
    for (int i = 0; i < count; ++i) {
        EntryText t;
        t.text(words[i % 6]).text(number(i)).newline().text(words[(i / 6) % 6]);
        t.narrow_start().external(0xA121 + unsigned(i % 4)).narrow_end();
        t.text("と").text(words[(i * 7) % 6]).reference_start().text("参照").reference_end(2 + unsigned((i * 7) % count), 0);
        entries.push_back({t.end(), {"W" + std::to_string(i)}, i % 3 == 0 ? std::vector<std::string>{"E" + std::to_string(i)}
                                                                           : std::vector<std::string>{}, {}});
    }
    ExportBook book(entries);
    TempDir out;
    // Every table's rows in order, and every token of the full-text index
    // with where it is: the index's own tables may hold its segments
    // differently.
    const std::string rows =
        "create virtual table temp.v using fts5vocab(main, entries_fts, 'instance');"
        "select * from subbooks order by rowid; select * from entries order by rowid;"
        "select rowid, * from keys order by rowid; select rowid, * from refs order by rowid;"
        "select * from entries_fts_docsize order by id; select * from entries_fts_config order by k;"
        "select type, name, tbl_name, sql from sqlite_schema;"
        "select * from temp.v order by term, doc, col, offset;";
    std::string jsonl[2], media[2], database[2];
    for (int t = 0; t < 2; ++t) {
        const std::string jobs = t == 0 ? "1" : "4", base = out.path + "/j" + jobs;
        // The same media directory, as its name is in the output.
        std::filesystem::remove_all(out.path + "/media");
        ProcessResult r = run_process({vexport, "-q", "-j", jobs, "--media", out.path + "/media", "-o", base + ".jsonl",
                                       book.dir.path});
        ASSERT_EQ(r.status, 0) << r.err;
        jsonl[t] = read_file(base + ".jsonl");
        media[t] = list_dir(out.path + "/media");
        r = run_process({vexport, "-q", "-j", jobs, "--format", "sqlite", "-o", base + ".db", book.dir.path});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_process({sqlite3, base + ".db", rows});
        ASSERT_EQ(r.status, 0) << r.err;
        database[t] = r.out;
        r = run_process({sqlite3, base + ".db", "insert into entries_fts(entries_fts) values('integrity-check')"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(std::count(jsonl[0].begin(), jsonl[0].end(), '\n'), count + 3);  // subbook, entries, menu, copyright
    EXPECT_TRUE(jsonl[0] == jsonl[1]);
    EXPECT_EQ(media[0], media[1]);
    EXPECT_NE(media[0].find(".gif"), std::string::npos) << media[0];
    EXPECT_NE(database[0].find("ねこ"), std::string::npos);
    EXPECT_TRUE(database[0] == database[1]);
    // The shares are one index: a phrase found in all of them.
    int with_ringo = 0;
    for (int i = 0; i < count; ++i) with_ringo += i % 6 == 2 || (i / 6) % 6 == 2;
    const ProcessResult q = run_process({sqlite3, out.path + "/j4.db", "select count(*) from entries_fts where entries_fts match '\"林 檎\"'"});
    EXPECT_EQ(q.out, std::to_string(with_ringo) + "\n");
}

TEST(Vexport, SqliteAnswersJapaneseAndEnglishQueries) {
    TextFileBuilder file;
    std::vector<WordEntry> words;
    std::vector<std::string> headings;
    // Latin text as the books have it: full-width, found by ASCII words.
    const auto entry = [&](const char *heading, const char *text, std::vector<std::string> latin,
                           std::vector<std::string> keys) {
        EntryText t;
        t.text(heading).newline().text(text);
        for (const std::string &word : latin) t.raw(full_width(word)).text("　");
        const Position p{file.append(t.end().bytes()), 0};
        headings.push_back(heading);
        for (const std::string &k : keys) words.push_back({k, p, p, {}});
    };
    entry("林檎", "赤い果物。", {"Red", "apple", "pie"}, {full_width("APPLE"), jis(euc("リンゴ"))});
    entry("犬", "ねこではない動物。", {}, {jis(euc("いぬ"))});
    entry("日本", "日本の国。", {"pineapple", "and", "applesauce"}, {full_width("NIHON")});
    entry("猫", "ねこ。", {"an", "apple", "red"}, {jis(euc("ネコ"))});
    add_word_index(file, IndexEntry{0x91}, words);
    TempDir dir;
    write_dict_book(dir.path, file);
    TempDir out;
    const std::string db = out.path + "/book.db";
    const ProcessResult r = run_process({vexport, "--format", "sqlite", "-o", db, "-q", dir.path});
    ASSERT_EQ(r.status, 0) << r.err;

    struct Query {
        const char *what;
        std::string where;  // over entries_fts f, or keys k
        std::string headings;
    };
    const std::string text = "f.rowid = e.id and entries_fts match ";
    const std::string key = "k.entry = e.id and ";
    const Query queries[] = {
        {"one kanji", text + "'犬'", "犬"},
        {"two kanji", text + "'\"林 檎\"'", "林檎"},
        {"two kanji, the heading only", text + "'heading : \"日 本\"'", "日本"},
        {"kana", text + "'\"ね こ\"'", "犬,猫"},
        {"an English word, not inside others", text + "'apple'", "林檎,猫"},
        {"an English prefix", text + "'apple*'", "林檎,日本,猫"},
        {"an English phrase", text + "'\"red apple\"'", "林檎"},
        {"full-width key typed in ASCII", key + "k.folded = 'apple'", "林檎"},
        {"katakana key typed as hiragana", key + "k.folded = 'りんご'", "林檎"},
        {"key prefix", key + "k.folded glob 'ね*'", "猫"},
        {"hiragana key", key + "k.folded = 'いぬ'", "犬"},
    };
    for (const Query &q : queries) {
        const std::string from = q.where.rfind("f.", 0) == 0 ? "entries_fts f" : "keys k";
        const ProcessResult answer = run_process(
            {sqlite3, db,
             "select group_concat(heading) from (select distinct e.heading from entries e, " + from + " where " +
                 q.where + " order by e.id)"});
        EXPECT_EQ(answer.status, 0) << q.what << ": " << answer.err;
        EXPECT_EQ(answer.out, q.headings + "\n") << q.what;
    }
    // What vserve sends for words as typed: one phrase of their search form.
    const auto sql_text = [](const std::string &t) {
        std::string out = "'";
        for (char c : t) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    const struct {
        const char *words;
        const char *headings;
    } typed[] = {{"林檎", "林檎"}, {"ねこ", "犬,猫"}, {"犬", "犬"}, {"ＲＥＤ ａｐｐｌｅ", "林檎"}, {"apple", "林檎,猫"},
                 {"\" OR apple", ""}, {"apple*", "林檎,猫"}, {"'", ""}};
    for (const auto &t : typed) {
        const ProcessResult answer = run_process(
            {sqlite3, db,
             "select group_concat(heading) from (select e.heading from entries e, entries_fts f where f.rowid = e.id"
             " and entries_fts match " + sql_text(vexport::search_phrase(t.words)) + " order by e.id)"});
        EXPECT_EQ(answer.status, 0) << t.words << ": " << answer.err;
        EXPECT_EQ(answer.out, std::string(t.headings) + "\n") << t.words;
    }
    // The folded key is found through its index.
    const ProcessResult plan =
        run_process({sqlite3, db, "explain query plan select entry from keys where folded = 'apple'"});
    EXPECT_NE(plan.out.find("keys_by_folded"), std::string::npos) << plan.out;
}

// Keys folded: NFKC (full-width ASCII, half-width kana), lower case,
// katakana as hiragana; anything else as it is.
TEST(Vexport, KeysAreFoldedForSearch) {
    const std::pair<const char *, const char *> cases[] = {
        {"ＡＰＰＬＥ", "apple"}, {"Apple", "apple"},     {"リンゴ", "りんご"}, {"ｶﾞｯｺｳ", "がっこう"},
        {"ヴァイオリン", "ゔぁいおりん"}, {"林檎", "林檎"}, {"ヽヾ", "ゝゞ"},    {"ＣＡＦÉ", "café"},
        {"１ＤＫ", "1dk"},        {"{j:2324}", "{j:2324}"}, {"", ""},
    };
    for (const auto &[key, folded] : cases) {
        std::string out;
        vexport::append_folded_key(key, out);
        EXPECT_EQ(out, folded) << key;
    }
}

// The characters folded without ICU are those NFKC leaves whatever their
// neighbours (quick check yes, no combining class), and full-width ASCII;
// text with any other character is ICU's to fold.
TEST(Vexport, SearchFormsWithoutIcuAreIcus) {
    int plain = 0;
    for (UChar32 c = 1; c < 0x10000; ++c) {
        if (!vexport::folded_without_icu(char32_t(c))) continue;
        ++plain;
        // Folded alone, as a key, it is what ICU makes of it: NFKC, then
        // lower case, katakana as hiragana.
        UChar32 folded = c >= 0xFF01 && c <= 0xFF5E ? c - 0xFEE0 : c;
        folded = u_tolower(folded);
        if ((folded >= 0x30A1 && folded <= 0x30F6) || folded == 0x30FD || folded == 0x30FE) folded -= 0x60;
        char one[8], expected[8];
        int n = 0, m = 0;
        U8_APPEND_UNSAFE(one, n, c);
        U8_APPEND_UNSAFE(expected, m, folded);
        std::string key;
        vexport::append_folded_key(std::string_view(one, std::size_t(n)), key);
        ASSERT_EQ(key, std::string(expected, std::size_t(m))) << std::hex << c;
        if (c >= 0xFF01 && c <= 0xFF5E) continue;
        ASSERT_EQ(u_getIntPropertyValue(c, UCHAR_NFKC_QUICK_CHECK), UNORM_YES) << std::hex << c;
        ASSERT_EQ(u_getCombiningClass(c), 0) << std::hex << c;
    }
    EXPECT_GT(plain, 20000);
    const std::pair<const char *, const char *> texts[] = {
        {"林檎とりんご、リンゴ。", "林 檎 と り ん ご 、 リ ン ゴ 。"},
        {"Ａｐｐｌｅ pie", "Apple pie"},
        {"か\u3099と", "が と "},      // a combining mark composes
        {"ｶﾞｯｺｳ", "ガ ッ コ ウ "},  // half-width kana are ICU's
        {"\xFF\xFE" "a", "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},  // bytes that are no UTF-8
        {"\xE0\x81\x81林", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD 林 "},  // an A in three bytes
    };
    for (const auto &[text, form] : texts) {
        std::string out;
        vexport::append_search_text(text, out);
        EXPECT_EQ(out, form) << text;
    }
}

// The builders' tokenizer makes unicode61's tokens at unicode61's
// positions, for search forms and for any other text: random texts of
// ASCII, kana, kanji, spaces, punctuation, accents and combining marks,
// full- and half-width forms, characters beyond U+FFFF and bytes that are
// no UTF-8.
TEST(Vexport, SearchTokenizerGivesUnicode61sTokens) {
    ::sqlite3 *db = nullptr;  // the type, not the shell's path above
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(vexport::register_search_tokenizer(db));
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE VIRTUAL TABLE stock USING fts5(t, tokenize='unicode61 remove_diacritics 2');"
                           "CREATE VIRTUAL TABLE ours USING fts5(t, tokenize='vexport_search');"
                           "CREATE VIRTUAL TABLE stock_v USING fts5vocab(stock, 'instance');"
                           "CREATE VIRTUAL TABLE ours_v USING fts5vocab(ours, 'instance');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const char *const pieces[] = {"a",  "Z",  "7",  " ",  "  ", "\n", "\t", "_",  "-",  ".",  "\x01", "\x7F",
                                  "林", "檎", "ね", "コ", "ー", "々", "〇", "、", "。", "・", "゠", "\u3000",
                                  "é",  "E\u0301", "か\u3099", "\u309B", "Ω",  "ж",  "Ａ", "ｶ",  "ﾞ",  "𠮷",
                                  "😀", "\xFF", "\xE6\x9E", "Straße", "ǅ", "\u2060", "\u9FFF", "\uF929", " 林 ", " ね ", " ー "};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 12);
    std::vector<std::string> texts = {"林檎とりんご、リンゴ。", "Apple pie, CAFÉ au lait!", ""};
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        for (std::size_t n = length(random); n > 0; --n) t += pieces[pick(random)];
        texts.push_back(t);
    }
    for (std::size_t i = 0; i < 3; ++i) {  // and their search forms
        std::string form;
        vexport::append_search_text(texts[i], form);
        texts.push_back(form);
    }
    sqlite3_stmt *insert[2] = {};
    sqlite3_prepare_v2(db, "INSERT INTO stock(rowid, t) VALUES (?1, ?2)", -1, &insert[0], nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO ours(rowid, t) VALUES (?1, ?2)", -1, &insert[1], nullptr);
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (sqlite3_stmt *s : insert) {
            sqlite3_bind_int64(s, 1, (long long)i + 1);
            sqlite3_bind_text(s, 2, texts[i].data(), int(texts[i].size()), SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
            sqlite3_reset(s);
        }
    for (sqlite3_stmt *s : insert) sqlite3_finalize(s);
    const auto instances = [db](const char *table) {
        std::vector<std::string> rows;
        sqlite3_stmt *select = nullptr;
        const std::string sql = std::string("SELECT term, doc, offset FROM ") + table + " ORDER BY doc, offset, term";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW)
            rows.push_back(std::string(reinterpret_cast<const char *>(sqlite3_column_text(select, 0))) + " " +
                           std::to_string(sqlite3_column_int64(select, 1)) + " " +
                           std::to_string(sqlite3_column_int(select, 2)));
        sqlite3_finalize(select);
        return rows;
    };
    const std::vector<std::string> stock = instances("stock_v"), ours = instances("ours_v");
    EXPECT_GT(stock.size(), 5000u);
    ASSERT_EQ(stock.size(), ours.size());
    for (std::size_t i = 0; i < stock.size(); ++i) ASSERT_EQ(stock[i], ours[i]) << i;
    sqlite3_close(db);
}

TEST(Vexport, MediaFilesEqualTheLibrarysImages) {
    std::vector<BookEntry> entries = dictionary();
    // 0xA121 appears twice, to show that the text repeats the placeholder while the gaiji list
    // names the character once. Only the text is replaced; the keys of the entry stay.
    entries[0].text =
        EntryText().text("字").narrow_start().external(0xA121).external(0xA123).external(0xA121).narrow_end().end();
    entries[3].text = EntryText().text("字").narrow_start().external(0xA121).external(0xA125).narrow_end().end();  // 0xA125: in no font
    ExportBook book(entries);
    TempDir out;
    const std::string media = out.path + "/media";
    const ProcessResult r = run_process({vexport, "--media", media, "-o", out.path + "/x.jsonl", book.dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> records = parse_lines(read_file(out.path + "/x.jsonl"));
    const std::vector<json> entries_out = of_type(records, "entry");
    const json &first = entries_out[0];
    ASSERT_EQ(first["gaiji"].size(), 2u);  // each character once
    EXPECT_EQ(first["gaiji"][0]["code"], "A121");
    EXPECT_EQ(first["gaiji"][0]["placeholder"], "{h:A121}");
    EXPECT_EQ(first["text"], "字{h:A121}{h:A123}{h:A121}");
    const std::string file = first["gaiji"][0]["image"];
    // The name is made of the subbook directory, the width and height of the font, and the
    // character code, so characters of different fonts or subbooks do not collide.
    EXPECT_EQ(file, "DICT-narrow16-A121.gif");
    const std::string html = first["html"];
    // The image address starts with the media directory just as it was given on the command line.
    EXPECT_NE(html.find("<img class=\"gaiji narrow\" src=\"" + media + "/DICT-narrow16-A121.gif\" alt=\"{h:A121}\" "
                        "height=\"16\">"),
              std::string::npos)
        << html;
    // The files are the library's GIFs of the font's bitmaps.
    for (int i : {0, 2}) {
        // The buffer has exactly the 186 bytes that the library reports for an 8 by 16 image. The
        // ASSERT on that result keeps the comparison below from running on a partly filled string.
        std::string gif(186, '\0');
        ASSERT_EQ(vorn_bitmap_to_gif(gif.data(), book.font_bitmaps[std::size_t(i)].data(), 8, 16), 186);
        char name[64];
        // The last digit follows the bitmap's index: bitmap 0 is A121 and bitmap 2 is A123.
        std::snprintf(name, sizeof name, "/DICT-narrow16-A12%d.gif", i + 1);
        EXPECT_EQ(read_file(media + name), gif) << name;
    }
    const json &last = entries_out[3];
    // Element 0 is 0xA121, which has a bitmap; element 1 is 0xA125.
    EXPECT_TRUE(last["gaiji"][1]["image"].is_null());  // no bitmap: no image
    EXPECT_NE(last["html"].get<std::string>().find("<span class=\"gaiji missing\">{h:A125}</span>"), std::string::npos);
    // 0xA121 is used by two entries but gives one file. 0xA122 and 0xA124 are in the font but in
    // no entry, so no file is written for them.
    EXPECT_EQ(list_dir(media), "DICT-narrow16-A121.gif\nDICT-narrow16-A123.gif\n");
}

// A symbolic link in the media directory is replaced, never followed.
TEST(Vexport, MediaNeverFollowsASymbolicLink) {
    std::vector<BookEntry> entries = dictionary();
    entries[0].text = EntryText().text("字").narrow_start().external(0xA121).narrow_end().end();
    ExportBook book(entries);
    TempDir out;
    const std::string media = out.path + "/media", outside = out.path + "/outside";
    make_directories(media);
    write_file(outside, "keep");
    // The link sits at the very name the exporter will write, so an ordinary open for writing
    // would go through it and overwrite the file outside.
    ASSERT_EQ(::symlink(outside.c_str(), (media + "/DICT-narrow16-A121.gif").c_str()), 0);
    ASSERT_EQ(::link(outside.c_str(), (media + "/DICT-narrow16-A122.gif").c_str()), 0);
    const ProcessResult r = run_process({vexport, "--media", media, "-o", out.path + "/x.jsonl", book.dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(outside), "keep");
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there and report the
    // regular file behind it, so the check below would prove nothing.
    ASSERT_EQ(::lstat((media + "/DICT-narrow16-A121.gif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The size of the GIF, where the linked file has the 4 bytes of "keep".
    EXPECT_EQ(st.st_size, 186);
}

// Hostile texts of an ISO 8859-1 book come out escaped in html and valid
// in JSON.
TEST(Vexport, HostileTextIsEscapedAndValidJson) {
    // bytes is what the book holds, in ISO 8859-1; html is what the export should give, in UTF-8.
    // One such byte above 0x7F becomes two: E9 turns into C3 A9.
    struct Hostile {
        std::string bytes;
        std::string html;
    };
    const Hostile hostile[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"Tom & \"Jerry\" 'x'", "Tom &amp; &quot;Jerry&quot; &#39;x&#39;"},
        {"caf\xE9 \xFE", "caf\xC3\xA9 \xC3\xBE"},
        {"</div><img src=x onerror=alert(1)>", "&lt;/div&gt;&lt;img src=x onerror=alert(1)&gt;"},
    };
    std::vector<BookEntry> entries;
    // The key lists stay empty because the index is built by hand below: ExportBook would turn the
    // keys into full-width JIS.
    for (const Hostile &h : hostile) entries.push_back({EntryText().latin(h.bytes).end(), {}, {}, {}});
    // Keys of an ISO book are Latin-1 bytes, not JIS pairs.
    TextFileBuilder file;
    std::vector<WordEntry> words;
    std::vector<Position> positions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Position p{file.append(entries[i].text.bytes()), 0};
        positions.push_back(p);
        // Only the first key carries the special characters, which is enough for the key check
        // further down.
        words.push_back({"key" + std::to_string(i) + (i == 0 ? "<&\xE9\"" : ""), p, p, {}});
    }
    // A control byte and an invalid sequence in the middle of an entry.
    const Position raw{file.append(EntryText().latin("a").raw(std::string("\x1F\x04\x01\x02", 4)).latin("b").end().bytes()), 0};
    // This entry is appended last, so it is also the last entry record in the output.
    words.push_back({"raw", raw, raw, {}});
    add_word_index(file, IndexEntry{0x91}, words);
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"Latin", "LATIN"}});
    write_book_file(dir.path, "LATIN/START", file.build());
    // This file is what declares the character code of the book as ISO 8859-1.
    write_file(dir.path + "/LANGUAGE", language_bytes(VORN_CHARCODE_ISO8859_1, {{0, "English", {}}}));

    const ProcessResult r = run_process({vexport, dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> records = of_type(parse_lines(r.out), "entry");
    // The four hostile texts plus the entry with the raw bytes.
    ASSERT_EQ(records.size(), entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(records[i]["html"], hostile[i].html) << i;
    // Keys are data and not markup: after JSON parsing the < and & are as in the book, with no
    // HTML escapes.
    EXPECT_EQ(records[0]["keys"][0]["key"], "key0<&\xC3\xA9\"");
    const std::string last_html = records.back()["html"];
    EXPECT_EQ(last_html.find('\x01'), std::string::npos);
    // The first < must be the start of a span. The check also holds when there is no markup, since
    // both searches then give npos.
    EXPECT_EQ(last_html.find('<'), last_html.find("<span"));  // only markup of our own
}

// Colour pictures and sounds: each written once under --media as the
// library reads it, shown as <img>, <audio> or a link.
TEST(Vexport, PicturesAndSoundsAreWrittenOnce) {
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JPEG body";
    // A format chunk of 16 bytes and a data chunk of 4, in all 36 bytes. The RIFF header is left
    // out, and the test expects the exporter to supply it.
    const std::string wave_stored = std::string("fmt \x10\0\0\0", 8) + std::string(16, '\x01') + "data" +
                                    std::string("\x04\0\0\0", 4) + "abcd";
    const std::string midi = std::string("MThd\0\0\0\x06", 8) + "midi body";
    // The objects on a page of their own after the entries.
    TextFileBuilder file;
    const int first_entry = file.next_page();
    // The entries must name the object's page before it is appended, so it is worked out ahead:
    // two entries of one page each come first. An entry that grew past its page would break this,
    // which the ASSERT on append catches.
    const int object_page = first_entry + 2;
    // The picture is preceded by "data" and its length in four little-endian bytes. Only the
    // lowest byte is filled in, so the picture must stay below 256 bytes.
    const std::string area = "data" + std::string(1, char(jpeg.size())) + std::string(3, '\0') + jpeg + wave_stored + midi;
    // Offsets within the object page. The 8-byte header and the 13 bytes of the picture put the
    // wave at 21, and its 36 bytes put the MIDI data at 57.
    const unsigned wave_at = unsigned(8 + jpeg.size()), midi_at = wave_at + unsigned(wave_stored.size());
    // Points at offset 0 of the object page, where the "data" header starts and not the picture
    // itself. Both entries use it, so they share one object.
    auto picture = [&](EntryText &t) {
        t.escape(0x4D, std::string("\x12\x09\x00\x01", 4) + std::string(8, '\0') + bcd4(unsigned(object_page)) +
                           bcd2(0));
        t.text("図").escape(0x6D);
    };
    auto sound = [&](EntryText &t, int type, unsigned from, unsigned length) {
        // The end position is inclusive, hence the -1: the wave runs from 21 to 56. The explicit
        // length 1 is needed because "\x00" alone would make an empty string.
        t.escape(0x4A, std::string("\x00", 1) + char(type) + std::string(2, '\0') + bcd4(unsigned(object_page)) +
                           bcd2(from) + bcd4(unsigned(object_page)) + bcd2(from + length - 1));
        t.text("音").escape(0x6A);
    };
    EntryText a, b;
    a.text("一");
    picture(a);
    sound(a, 1, wave_at, unsigned(wave_stored.size()));
    sound(a, 2, midi_at, unsigned(midi.size()));
    a.end();
    b.text("二");
    picture(b);
    b.end();
    // a has to be appended before b and both before the area, to match the page numbers worked out
    // above.
    const Position pa{file.append(a.bytes()), 0}, pb{file.append(b.bytes()), 0};
    ASSERT_EQ(file.append(area), object_page);
    add_word_index(file, IndexEntry{0x91}, {{full_width("A"), pa, pa, {}}, {full_width("B"), pb, pb, {}}});
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EPWING, {{jis(euc("辞書")), "DICT"}});
    // An EPWING disc keeps its text in DATA/HONMON, where the EB books of the other tests use
    // START.
    write_book_file(dir.path, "DICT/DATA/HONMON", file.build());

    TempDir out;
    const std::string media = out.path + "/m";
    const ProcessResult r = run_process({vexport, "--media", media, "-o", out.path + "/x.jsonl", dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> entries = of_type(parse_lines(read_file(out.path + "/x.jsonl")), "entry");
    ASSERT_EQ(entries.size(), 2u);
    const std::string where = vorn_render::position_text(Position{object_page, 0});
    const json &m = entries[0]["media"];
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0]["kind"], "jpeg");
    EXPECT_EQ(m[0]["position"], where);
    EXPECT_EQ(m[1]["kind"], "wave");
    EXPECT_EQ(m[2]["kind"], "midi");
    // The second entry shows the same picture and must name the same file instead of a second
    // copy.
    EXPECT_EQ(entries[1]["media"][0]["file"], m[0]["file"]);
    EXPECT_EQ(entries[0]["text"], "一図音音");
    const std::string jpeg_file = m[0]["file"], wave_file = m[1]["file"], midi_file = m[2]["file"];
    EXPECT_EQ(read_file(media + "/" + jpeg_file), jpeg);
    std::string riff = "RIFF";
    // The RIFF size counts the four bytes of "WAVE" and the chunks after it: 36 + 4 = 40.
    const unsigned n = unsigned(wave_stored.size()) + 4;
    riff += char(n & 0xFF);
    riff += char((n >> 8) & 0xFF);
    // The size is little-endian and its upper two bytes are taken as zero, which holds while the
    // sound is below 64 KiB.
    riff += std::string(2, '\0');
    EXPECT_EQ(read_file(media + "/" + wave_file), riff + "WAVE" + wave_stored);
    EXPECT_EQ(read_file(media + "/" + midi_file), midi);
    // Three files for four uses. list_dir sorts, so this also relies on the three names sorting in
    // the order picture, wave, MIDI.
    EXPECT_EQ(list_dir(media), jpeg_file + "\n" + wave_file + "\n" + midi_file + "\n");
    const std::string html = entries[0]["html"];
    // Compares the whole markup, so each change to it shows here. The wave gets a player inside a
    // span, while the MIDI file becomes a plain link.
    EXPECT_EQ(html, "一<span class=\"picture\" data-position=\"" + where + "\"><img class=\"picture\" src=\"" + media +
                        "/" + jpeg_file + "\" alt=\"\">図</span><span class=\"sound\" data-position=\"" +
                        vorn_render::position_text(Position{object_page, int(wave_at)}) +
                        "\"><audio class=\"sound\" controls src=\"" + media + "/" + wave_file +
                        "\"></audio>音</span><a class=\"sound\" href=\"" + media + "/" + midi_file +
                        "\" type=\"audio/midi\">音</a>");
}

// Keys of a multi-search entry's index name the multi search and the entry.
TEST(Vexport, MultiSearchKeys) {
    TextFileBuilder file;
    const Position p{file.append(EntryText().text("名前").end().bytes()), 0};
    const WordIndexInfo info = add_word_index(file, IndexEntry{0}, {{full_width("SATO"), p, p, {}}});
    const int multi = file.append(multi_search_page({{jis("Name"), {}}, {jis("Surname"), {{0x91, unsigned(info.root)}}}}));
    file.add_index_entry({0xFF, unsigned(multi)});
    TempDir dir;
    write_dict_book(dir.path, file);
    const ProcessResult r = run_process({vexport, dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> entries = of_type(parse_lines(r.out), "entry");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["keys"], json::parse(R"([{"key":"ＳＡＴＯ","index":"multi-word","multi":0,"multi_entry":1}])"));
}

// Key codes outside JIS X 0208 (a compiler stores １ＤＫ as 2331 2324 232B)
// get placeholders of their stored bytes, so that different codes stay
// different keys; end-word keys keep them in reading order.
TEST(Vexport, KeyCodesWithNoCharacterGetPlaceholders) {
    TextFileBuilder file;
    const Position p{file.append(EntryText().text("一").end().bytes()), 0};
    const Position q{file.append(EntryText().text("二").end().bytes()), 0};
    add_word_index(file, IndexEntry{0x91},
                   {{std::string("\x23\x31\x23\x24\x23\x2B", 6), p, p, {}},
                    {std::string("\x23\x31\x23\x25\x23\x2B", 6), q, q, {}},
                    {std::string("\x23\x31\x00\x00\x24\x22", 6), q, q, {}}});
    add_word_index(file, IndexEntry{0x71}, {{std::string("\x23\x2B\x23\x24\x23\x31", 6), p, p, {}}});
    TempDir dir;
    write_dict_book(dir.path, file);
    const ProcessResult r = run_process({vexport, dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> keys;
    for (const json &e : of_type(parse_lines(r.out), "entry"))
        for (const json &k : e["keys"]) keys.insert(k["index"].get<std::string>() + "=" + k["key"].get<std::string>());
    EXPECT_EQ(keys, (std::multiset<std::string>{"word=１{j:2324}{j:232B}", "endword=１{j:2324}{j:232B}",
                                                "word=１{j:2325}{j:232B}", "word=１{j:0000}あ"}));
}

// Every page the menu or the copyright notice reaches through references
// that is no entry is exported once as a menu record with its position,
// breadth first from the menu, then the notice and what it alone reaches.
TEST(Vexport, EveryPageReachedFromTheMenuIsExportedOnce) {
    TextFileBuilder file;
    const auto page = [&file](EntryText text) { return Position{file.append(text.end().bytes()), 0}; };
    const auto ref = [](EntryText &t, const char *text, int to) {
        t.reference_start().text(text).reference_end(unsigned(to), 0);
    };
    const Position entry = page(EntryText().text("一"));
    // Pages come one after another: the menu's number is known ahead.
    const int c = entry.page + 1, b = c + 1, a = b + 1, menu = a + 1, copyright = menu + 1;
    EntryText tc, tb, ta, tm, tcopy;
    tc.text("由来");
    tb.text("奥付");
    ref(tb, "目次", menu);
    ref(tb, "一", entry.page);
    ta.text("凡例");
    ref(ta, "奥付", b);
    ref(ta, "権", copyright);
    tm.text("目次");
    ref(tm, "凡例", a);
    ref(tm, "一", entry.page);
    ref(tm, "凡例", a);
    tcopy.text("著作権");
    ref(tcopy, "由来", c);
    ref(tcopy, "凡例", a);
    ASSERT_EQ(page(tc).page, c);
    ASSERT_EQ(page(tb).page, b);
    ASSERT_EQ(page(ta).page, a);
    ASSERT_EQ(page(tm).page, menu);
    ASSERT_EQ(page(tcopy).page, copyright);
    file.add_index_entry({0x01, unsigned(menu)});
    file.add_index_entry({0x02, unsigned(copyright)});
    add_word_index(file, IndexEntry{0x91}, {{full_width("ONE"), entry, entry, {}}});
    TempDir dir;
    write_dict_book(dir.path, file);

    const ProcessResult r = run_process({vexport, dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> pages;
    for (const json &j : parse_lines(r.out))
        if (j["type"] == "menu" || j["type"] == "copyright")
            pages.push_back(j["type"].get<std::string>() + " " + j["position"].get<std::string>() + " " +
                            j["text"].get<std::string>());
    const auto at = [](int p) { return vorn_render::position_text(Position{p, 0}); };
    EXPECT_EQ(pages, (std::vector<std::string>{"menu " + at(menu) + " 目次凡例一凡例", "menu " + at(a) + " 凡例奥付権",
                                               "menu " + at(b) + " 奥付目次一", "copyright " + at(copyright) + " 著作権由来凡例",
                                               "menu " + at(c) + " 由来"}));
}

// With a map, mapped external characters are text; the others stay
// placeholders listed in the record.  A map beside the book is found by
// itself.
TEST(Vexport, MappedExternalCharactersAreText) {
    std::vector<BookEntry> entries = dictionary();
    entries[0].text = EntryText().text("字").narrow_start().external(0xA121).external(0xA122).narrow_end().end();
    ExportBook book(entries);
    TempDir out;
    // The u00E9 is plain text in the file, not an escape of the C++ string. The line maps narrow
    // character A121 to é.
    write_file(out.path + "/given.map", "hA121\tu00E9\n");
    // The given map must be tried first. The second round leaves DICT.map beside the book, and
    // after that the first round could no longer tell which map was used.
    for (const bool beside : {false, true}) {
        std::vector<std::string> args = {vexport};
        if (beside) {
            // The map is found by the name of the subbook directory, DICT.
            write_file(book.dir.path + "/DICT.map", "hA121\tu00E9\n");
        } else {
            args.insert(args.end(), {"-g", out.path + "/given.map"});
        }
        args.push_back(book.dir.path);
        const ProcessResult r = run_process(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json first = of_type(parse_lines(r.out), "entry")[0];
        EXPECT_EQ(first["text"], "字\xC3\xA9{h:A122}") << beside;
        // A121 has become text and drops out of the list, so only A122 remains.
        ASSERT_EQ(first["gaiji"].size(), 1u);
        EXPECT_EQ(first["gaiji"][0]["placeholder"], "{h:A122}");
    }
    // DICT.map is still beside the book by now, so this also shows that a given map that cannot be
    // loaded is an error and does not fall back to the one found by itself.
    const ProcessResult missing = run_process({vexport, "-g", out.path + "/none.map", book.dir.path});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("vexport: cannot load the map "), std::string::npos) << missing.err;
    // Nothing at all on standard output, so the map must be loaded before the first record is
    // written.
    EXPECT_EQ(missing.out, "");
}

TEST(Vexport, SubbooksAreChosenByDirectoryOrNumber) {
    TempDir dir;
    std::vector<CatalogSubbook> subbooks;
    for (const char *name : {"FIRST", "SECOND", "THIRD"}) {
        TextFileBuilder file;
        const Position p{file.append(EntryText().text("項目").end().bytes()), 0};
        add_word_index(file, IndexEntry{0x91}, {{full_width(name), p, p, {}}});
        write_book_file(dir.path, std::string(name) + "/START", file.build());
        // All three subbooks have the same title, so only the directory can tell them apart.
        subbooks.push_back({jis(euc("辞書")), name});
    }
    write_catalog(dir.path, VORN_DISC_EB, subbooks);
    // The directory is matched whatever its case, and numbers count from 1.
    const ProcessResult r = run_process({vexport, "-s", "third", "-s", "1", dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> order;
    for (const json &j : of_type(parse_lines(r.out), "entry")) order.push_back(j["directory"]);
    // The order of the options decides, not that of the catalogue. SECOND was not asked for and is
    // absent.
    EXPECT_EQ(order, (std::vector<std::string>{"THIRD", "FIRST"}));
}

TEST(Vexport, FailuresLeaveNoOutput) {
    ExportBook book(dictionary());
    TempDir out;
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string message;  // a part of the message
    };
    // Shared by the cases, as is the directory around it, so a file left by one case would also
    // fail the ones after it.
    const std::string target = out.path + "/out";
    // The book has a single subbook, which makes 2 the first number out of range. For the media
    // case neither a nor a/b exists, and the empty listing afterwards shows that a was not made on
    // the way.
    const Case cases[] = {
        {"unbound book", {"-o", target, out.path + "/no-book"}, "vexport: cannot bind "},
        {"no such subbook", {"-o", target, "-s", "NOPE", book.dir.path}, "vexport: no such subbook: NOPE\n"},
        {"subbook number out of range", {"-o", target, "-s", "2", book.dir.path}, "vexport: no such subbook: 2\n"},
        {"unwritable output", {"-o", out.path + "/missing/out", book.dir.path}, "vexport: cannot create "},
        {"sqlite to standard output", {"--format", "sqlite", book.dir.path}, "needs an output file"},
        {"unknown format", {"--format", "xml", book.dir.path}, "vexport: unknown format: xml"},
        {"media directory not makeable", {"-o", target, "--media", out.path + "/a/b", book.dir.path},
         "vexport: cannot make "},
        {"no book", {"-o", target}, "Usage: vexport"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {vexport};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run_process(argv);
        // Wrong usage gives status 1 just as a failed export does, so the message is what tells
        // the cases apart.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(list_dir(out.path), "") << c.name;
    }
}

bool is_link(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An output that is no regular file (a device, a FIFO, a symbolic link to
// one or to standard output) gets the JSON Lines written straight into
// it and is never replaced; the SQLite format refuses it.
TEST(Vexport, NonRegularOutputsAreWrittenStraightNeverReplaced) {
    ExportBook book(dictionary());
    const ProcessResult plain = run_process({vexport, "-q", book.dir.path});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_FALSE(plain.out.empty());
    TempDir out;
    const std::string null_link = out.path + "/null", fd_link = out.path + "/stdout", fifo = out.path + "/fifo";
    ASSERT_EQ(::symlink("/dev/null", null_link.c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/fd/1", fd_link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string names = list_dir(out.path);

    // A device behind a link.
    ProcessResult r = run_process({vexport, "-q", "-o", null_link, book.dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_link(null_link));
    // Standard output behind a link, and "-".
    for (const std::string &target : {fd_link, std::string("-")}) {
        r = run_process({vexport, "-q", "-o", target, book.dir.path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out) << target;
    }
    EXPECT_TRUE(is_link(fd_link));
    // A FIFO, read as it is written.  The test holds a write end of its
    // own until vexport is done, so that the reader ends whatever happens.
    std::string read_back;
    const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(read_end, 0);
    const int held = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(held, 0);
    ::fcntl(read_end, F_SETFL, 0);
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(read_end, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno != EINTR) break;
            if (n > 0) read_back.append(buffer, std::size_t(n));
        }
    });
    r = run_process({vexport, "-q", "-o", fifo, book.dir.path});
    ::close(held);
    reader.join();
    ::close(read_end);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_back, plain.out);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // SQLite is written only to a regular file.
    for (const std::string &target : {null_link, fifo, fd_link}) {
        r = run_process({vexport, "-q", "--format", "sqlite", "-o", target, book.dir.path});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.err.find("vexport: " + target + ": not a regular file"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(is_link(null_link));
    EXPECT_EQ(list_dir(out.path), names);

    // A link to a regular file: the file is replaced, the link stays.
    const std::string real = out.path + "/real.jsonl", link = out.path + "/link.jsonl";
    write_file(real, "old\n");
    ASSERT_EQ(::symlink("real.jsonl", link.c_str()), 0);
    r = run_process({vexport, "-q", "-o", link, book.dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_link(link));
    EXPECT_EQ(read_file(real), plain.out);
}

// An export that fails (a subbook that cannot be selected, or no entry at
// all) leaves a file already under the final name as it was.
TEST(Vexport, AFailedExportLeavesTheExistingFileAsItWas) {
    TempDir damaged;
    write_catalog(damaged.path, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}});
    write_book_file(damaged.path, "DICT/START", std::string(100, '\xFF'));
    TempDir no_directory;
    write_catalog(no_directory.path, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}});
    TempDir out;
    for (const char *format : {"jsonl", "sqlite"}) {
        for (const std::string &book : {damaged.path, no_directory.path}) {
            const std::string target = out.path + "/good";
            write_file(target, "good\n");
            const ProcessResult r = run_process({vexport, "-q", "--format", format, "-o", target, book});
            EXPECT_EQ(r.status, 1) << format << " " << book;
            EXPECT_NE(r.err.find("vexport: nothing written to " + target + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(target), "good\n") << format;
            EXPECT_EQ(list_dir(out.path), "good\n") << format;
        }
    }
}

// A subbook that yields no entry is a warning and status 1; a subbook
// with no index at all says so.
TEST(Vexport, AnEmptyExportIsAWarning) {
    TempDir no_directory;
    write_catalog(no_directory.path, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}});
    TempDir no_index;
    {
        TextFileBuilder file;
        file.append(EntryText().text("本文").end().bytes());
        write_dict_book(no_index.path, file);
    }
    ExportBook good(dictionary());
    TempDir empty_index;
    {
        TextFileBuilder file;
        file.append(EntryText().text("本文").end().bytes());
        add_word_index(file, IndexEntry{0x91}, {});
        write_dict_book(empty_index.path, file);
    }
    struct Case {
        const char *name;
        std::string book;
        std::string message;
    };
    const Case cases[] = {
        {"no subbook directory", no_directory.path, "vexport: DICT: no text file: no entry exported\n"},
        {"no index", no_index.path, "vexport: DICT: the subbook has no index: no entry exported\n"},
        {"an index of no key", empty_index.path, "vexport: DICT: no entry found in the subbook's indexes\n"},
    };
    for (const Case &c : cases) {
        const ProcessResult r = run_process({vexport, "-q", c.book});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    const ProcessResult r = run_process({vexport, "-q", good.dir.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The file replaced keeps its permissions; -o naming a directory fails
// before anything is exported (no media directory is made).
TEST(Vexport, ReplacedFileKeepsItsModeAndADirectoryIsRefusedFirst) {
    ExportBook book(dictionary());
    TempDir out;
    for (const char *format : {"jsonl", "sqlite"}) {
        const std::string target = out.path + "/kept." + format;
        write_file(target, "old\n");
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        const ProcessResult r = run_process({vexport, "-q", "--format", format, "-o", target, book.dir.path});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << format;
        EXPECT_NE(read_file(target), "old\n");
    }
    std::filesystem::create_directory(out.path + "/dir");
    const std::string before = list_dir(out.path);
    for (const char *format : {"jsonl", "sqlite"}) {
        const ProcessResult r = run_process(
            {vexport, "-q", "--format", format, "-o", out.path + "/dir", "--media", out.path + "/m", book.dir.path});
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_NE(r.err.find("vexport: " + out.path + "/dir: is a directory\n"), std::string::npos) << r.err;
        EXPECT_EQ(list_dir(out.path), before) << format;
        EXPECT_EQ(list_dir(out.path + "/dir"), "") << format;
    }
}

// A damaged entry is reported with its position and skipped; the rest is
// exported and the status is 1.  A damaged index is reported; the keys
// before the damage still count.
TEST(Vexport, DamagedEntriesAreReportedAndSkipped) {
    std::vector<BookEntry> entries = dictionary();
    ExportBook good(entries);
    // Point one more word at a position past the end of the text file.
    TextFileBuilder file;
    std::vector<WordEntry> words;
    std::vector<Position> positions;
    for (const BookEntry &e : entries) {
        const Position p{file.append(e.text.bytes()), 0};
        positions.push_back(p);
        words.push_back({full_width(e.words[0]), p, p, {}});
    }
    const Position nowhere{5000, 0};
    words.push_back({full_width("ZZZ"), nowhere, nowhere, {}});
    add_word_index(file, IndexEntry{0x91}, words);
    TempDir dir;
    write_dict_book(dir.path, file);

    TempDir out;
    const ProcessResult r = run_process({vexport, "-o", out.path + "/x.jsonl", dir.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vexport: DICT: entry 1388:0: "), std::string::npos) << r.err;
    const std::vector<json> records = of_type(parse_lines(read_file(out.path + "/x.jsonl")), "entry");
    EXPECT_EQ(records.size(), 4u);
    // The database has no key of the skipped entry: every key leads to an
    // entry that is there.
    const ProcessResult d = run_process({vexport, "--format", "sqlite", "-o", out.path + "/x.db", dir.path});
    EXPECT_EQ(d.status, 1);
    const ProcessResult q = run_process(
        {sqlite3, out.path + "/x.db",
         "select count(*) from entries where type = 'entry'; select count(*) from keys;"
         "select count(*) from keys where entry not in (select id from entries); select count(*) from keys where key = 'ＺＺＺ'"});
    EXPECT_EQ(q.out, "4\n4\n0\n0\n") << q.err;
}

// Entries enough for an export that lasts a while, each under its own key.
std::vector<BookEntry> many_entries(int count) {
    std::vector<BookEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({EntryText().text("見出し").newline().text("本文の行です。本文の行です。").end(),
                           {"W" + std::to_string(i)}, {}, {}});
    return entries;
}

// An export ended by a signal leaves neither the final file nor its
// temporary one behind.
TEST(Vexport, InterruptedExportLeavesNothing) {
    ExportBook book(many_entries(20000), false);
    TempDir out;
    const std::string target = out.path + "/book.db";
    for (const char *format : {"jsonl", "sqlite"}) {
        const std::vector<std::string> args = {vexport, "-q", "--format", format, "-o", target, book.dir.path};
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Wait until the temporary file is there, then interrupt.
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            for (const auto &e : std::filesystem::directory_iterator(out.path))
                seen = seen || e.path().filename().string().rfind("book.db.", 0) == 0;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(seen) << format;
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            std::filesystem::remove(target);
            GTEST_SKIP() << "the export ended before the signal came";
        }
        EXPECT_TRUE(WIFSIGNALED(status)) << format;
        EXPECT_EQ(list_dir(out.path), "") << format;
    }
}

// The most threads vexport had at once, polled while it runs with the
// arguments and the CPUs it may use (the test's own, for the child).
int most_threads(const std::vector<std::string> &args, const cpu_set_t &cpus) {
    cpu_set_t own;
    sched_getaffinity(0, sizeof own, &own);
    sched_setaffinity(0, sizeof cpus, &cpus);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    sched_setaffinity(0, sizeof own, &own);
    if (spawned != 0) return -1;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    int most = 0, status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::error_code error;
        int count = 0;
        for (auto it = std::filesystem::directory_iterator(tasks, error); !error && it != std::filesystem::directory_iterator();
             it.increment(error))
            ++count;
        most = std::max(most, count);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? most : -1;
}

// Rendering threads: one per CPU the process may run on (taskset), or as
// many as -j gives; beside them only the main thread and the writer.
TEST(Vexport, ThreadsFollowTheCpusItMayUseAndJobs) {
    ExportBook book(many_entries(20000), false);
    cpu_set_t one, all;
    CPU_ZERO(&one);
    sched_getaffinity(0, sizeof all, &all);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    struct Case {
        std::vector<std::string> args;
        const cpu_set_t &cpus;
        int most;
    };
    const Case cases[] = {
        {{vexport, "-q", book.dir.path}, one, 2},
        {{vexport, "-q", "-j", "1", book.dir.path}, all, 2},
        {{vexport, "-q", "-j", "3", book.dir.path}, one, 5},
    };
    for (const Case &c : cases) {
        const int most = most_threads(c.args, c.cpus);
        EXPECT_GE(most, 1) << c.args.size() << ": the export failed";
        EXPECT_LE(most, c.most) << c.args.size();
    }
    const ProcessResult bad = run_process({vexport, "-j", "0", book.dir.path});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("vexport: bad number of jobs: 0"), std::string::npos) << bad.err;
}

TEST(Vexport, SampleBookInBothFormats) {
    const std::string sample = VORN_SAMPLE_BOOK;
    TempDir out;
    // The appendix is expected beside the sample book, under the same path with "-appendix" added.
    const ProcessResult j = run_process({vexport, "-o", out.path + "/s.jsonl", "-a", sample + "-appendix", sample});
    ASSERT_EQ(j.status, 0) << j.err;
    const std::vector<json> records = parse_lines(read_file(out.path + "/s.jsonl"));
    EXPECT_GT(of_type(records, "entry").size(), 40u);
    // With the appendix, external characters have alternation text.
    bool alternation = false;
    // One character with alternation text is enough, since not each one needs an entry in the
    // appendix.
    for (const json &e : of_type(records, "entry"))
        for (const json &g : e["gaiji"]) alternation = alternation || !g["text"].is_null();
    EXPECT_TRUE(alternation);
    const ProcessResult s = run_process({vexport, "--format", "sqlite", "-o", out.path + "/s.db", sample});
    ASSERT_EQ(s.status, 0) << s.err;
    const ProcessResult q = run_process(
        {sqlite3, out.path + "/s.db", "select heading from entries where id in "
                                        "(select rowid from entries_fts where entries_fts match 'citrus')"});
    // The search runs over the entry text and the result shows headings, so a Japanese headword
    // can be found by an English word.
    EXPECT_EQ(q.out, "orange\nみかん【蜜柑】\n");
}

}  // namespace
