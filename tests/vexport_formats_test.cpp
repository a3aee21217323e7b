// vexport --format yomitan and --format stardict as whole processes: books
// from the book writer exported, the archives checked as Yomitan's importer
// checks them (tests/yomitan_check.py with tests/yomitan_schema.json), the
// StarDict dictionaries read back by sdcv and dictzip, and the split of
// headings into written forms and readings on a table of shapes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tools/vexport/yomitan_heading.h"
#include "book_writer.h"
#include "font_writer.h"
#include "index_writer.h"
#include "process.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;
using nlohmann::json;

namespace {

// The exporter runs as a separate process from this path, so apart from the heading tests, which
// call split_heading directly, a test sees its exit status, its output streams and the files it
// leaves.
const std::string vexport = VORN_VEXPORT;
const std::string python = "/usr/bin/python3";
const std::string source_dir = VORN_SOURCE_DIR;

// Lists files and directories directly under dir, without descending. The names are sorted because
// directory_iterator gives no fixed order and the tests compare whole lists. A dir that does not
// exist makes the iterator throw.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// Books

// An entry: its text, and the keys of its word index (UTF-8: kana and kanji
// as JIS, ASCII as full-width).
struct Entry {
    EntryText text;
    // With no keys an entry still has its text in the book but adds nothing to the word index;
    // NoEntriesLeaveNothing relies on this.
    std::vector<std::string> keys;
};

// A key of ASCII bytes alone is stored full-width, so "DOG" comes back from an export as "ＤＯＧ".
// One byte of 0x80 or more sends the whole key through EUC to JIS instead, so a key should not mix
// ASCII with kana or kanji.
std::string stored_key(const std::string &utf8) {
    bool ascii = true;
    for (unsigned char c : utf8) ascii = ascii && c < 0x80;
    return ascii ? full_width(utf8) : jis(euc(utf8));
}

// ASCII as full-width UTF-8, as book text holds it.
std::string wide(const std::string &ascii) {
    // Holds for the ASCII characters 0x21 to 0x7E, whose full-width forms lie at a fixed distance
    // from U+FF01 on. The tests here pass digits only.
    std::string out;
    for (unsigned char c : ascii) {
        // For example '0' is 0x30, which gives U+FF10 and the bytes EF BC 90. All results lie in
        // the range that UTF-8 writes in three bytes, so no shorter form is needed.
        const unsigned u = 0xFF00 + (c - 0x20);
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
    return out;
}

// The text file of a subbook: the entries one after another from page 2
// (several to a page), a word index, a copyright notice and a 16-dot narrow
// font of four characters from A121.
std::string subbook_file(const std::vector<Entry> &entries, std::vector<Position> *positions = nullptr) {
    TextFileBuilder file;
    std::string body;
    std::vector<Position> at;
    for (const Entry &e : entries) {
        // The position is taken before the entry's bytes are added, so it is where the entry
        // starts. A start at byte 5000 of the body is page 2 + 2 = 4, offset 5000 - 4096 = 904.
        at.push_back({int(2 + body.size() / 2048), int(body.size() % 2048)});
        body += e.text.bytes();
    }
    // The body has to be the first thing appended, since the positions worked out above assume
    // that it begins at page 2.
    file.append(body);
    std::vector<WordEntry> words;
    // Each key gets an index entry of its own, and both positions in it are the start of the
    // entry, whose first line is its heading. Two keys of one entry therefore lead to the same
    // place.
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (const std::string &k : entries[i].keys) words.push_back({stored_key(k), at[i], at[i], {}});
    file.add_index_entry({0x02, unsigned(file.append(EntryText().text("著作権表示").newline().text("二行目").end().bytes()))});
    file.add_index_entry({0xF1, unsigned(file.append(font_area(pattern_font(8, 16, 0xA121, 4))))});
    // When no entry has a key the index is left out altogether, which gives a book with text but
    // nothing to look up.
    if (!words.empty()) add_word_index(file, IndexEntry{0x91}, words);
    if (positions) *positions = at;
    return file.build();
}

struct Book {
    TempDir dir;
    std::vector<Position> positions;  // of the first subbook's entries
    // One subbook per list, named DICT, DICT2, ...
    explicit Book(const std::vector<std::vector<Entry>> &subbooks) {
        std::vector<CatalogSubbook> catalog;
        for (std::size_t s = 0; s < subbooks.size(); ++s) {
            // The first subbook has no number and the second is number 2, in the directory name as
            // in the title: DICT with 辞書, then DICT2 with 辞書２. The tests expect output files under
            // these directory names.
            const std::string name = s == 0 ? "DICT" : "DICT" + std::to_string(s + 1);
            catalog.push_back({jis(euc(s == 0 ? "辞書" : "辞書" + wide(std::to_string(s + 1)))), name});
            write_book_file(dir.path, name + "/START", subbook_file(subbooks[s], s == 0 ? &positions : nullptr));
        }
        write_catalog(dir.path, VORN_DISC_EB, catalog);
    }
    explicit Book(const std::vector<Entry> &entries) : Book(std::vector<std::vector<Entry>>{entries}) {}
};

// Entries whose headings have two written forms, and a key each.
std::vector<Entry> many_entries(int count) {
    std::vector<Entry> out;
    for (int i = 0; i < count; ++i) {
        const std::string n = wide(std::to_string(i));
        out.push_back({EntryText()
                           .text("けん" + n + "【犬" + n + "・狗" + n + "】")
                           .newline()
                           .text("第" + n + "の項目。吠える動物の説明がここに続く。")
                           .end(),
                       {"K" + std::to_string(i)}});
    }
    return out;
}

// A small dictionary whose entries show one feature each.
std::vector<Entry> dictionary() {
    std::vector<Entry> e;
    // This entry must stay first. It then starts at page 2, offset 0, which is the target that the
    // reference in the ねこ entry names.
    e.push_back({EntryText().text("いぬ【犬・狗】").newline().text("四つ足の動物。").emphasis_start().text("忠実")
                     .emphasis_end().text("な友。Ｈ").subscript_start().text("２").subscript_end().text("Ｏ").end(),
                 {"いぬ", "DOG"}});
    // The external character A121 is the first of the four in the font that subbook_file adds, so
    // the exporter has a picture to write for it.
    e.push_back({EntryText().text("ねこ【猫】").newline().text("小さな動物。").reference_start().text("いぬ")
                     .reference_end(2, 0).text("と比べよ。外字").narrow_start().external(0xA121).narrow_end().text("あり。").end(),
                 {"ねこ", "CAT"}});
    e.push_back({EntryText().text("山（やま）").newline().text("高い所。").end(), {"やま"}});
    e.push_back({EntryText().text("かな").newline().text("仮名だけの見出し。").end(), {"かな"}});
    return e;
}

ProcessResult export_to(const std::string &format, const std::string &out, const std::string &book,
                        std::vector<std::string> more = {}) {
    // Extra options go between the output path and the book, which stays the last argument. The
    // exit status is left for the caller to check, as several tests want a failure.
    std::vector<std::string> argv = {vexport, "-q", "--format", format, "-o", out};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(book);
    return run_process(argv);
}

// ---------------------------------------------------------------------------
// Zip archives, read with libzip

struct Member {
    std::string bytes;
    // True when the member lies in the archive without compression.
    bool stored = false;
};

// Reads all members into memory, keyed by name. An archive that does not open is recorded as a
// failure and gives an empty map; the checks are EXPECT because googletest's ASSERT macros can
// only be used in functions that return void.
std::map<std::string, Member> read_zip(const std::string &path) {
    std::map<std::string, Member> out;
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << path << ": error " << error;
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        Member m;
        m.stored = st.comp_method == ZIP_CM_STORE;
        // The buffer gets the uncompressed size from the archive's directory, and the read below
        // must fill it exactly.
        m.bytes.resize(st.size);
        zip_file_t *f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        EXPECT_EQ(zip_fread(f, m.bytes.data(), st.size), zip_int64_t(st.size));
        zip_fclose(f);
        out[st.name] = std::move(m);
    }
    zip_close(archive);
    return out;
}

// Every row of every term bank, in bank order.
std::vector<json> term_rows(const std::map<std::string, Member> &zip) {
    std::vector<json> rows;
    // Counting stops at the first number that is missing, so banks after a gap are not read here.
    // The checker is what reports a gap.
    for (int n = 1;; ++n) {
        const auto bank = zip.find("term_bank_" + std::to_string(n) + ".json");
        if (bank == zip.end()) break;
        for (const json &row : json::parse(bank->second.bytes)) rows.push_back(row);
    }
    return rows;
}

// One run of the checker takes any number of archives. It exits with 0 when it accepts them, and
// it names a problem on its standard output, so callers print both streams on failure.
ProcessResult check_archives(const std::vector<std::string> &paths) {
    std::vector<std::string> argv = {python, source_dir + "/tests/yomitan_check.py",
                                     source_dir + "/tests/yomitan_schema.json"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    return run_process(argv);
}

// The members of the book's Yomitan export, which must succeed and pass
// the importer's checks.
std::map<std::string, Member> exported_archive(const Book &book) {
    // The members are copied into memory before this directory goes out of scope, so the returned
    // map does not depend on the file.
    TempDir out;
    const std::string zip = out.path + "/d.zip";
    const ProcessResult r = export_to("yomitan", zip, book.dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const ProcessResult check = check_archives({zip});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    return read_zip(zip);
}

// The structured content of a row as the text a reader shows (line breaks
// as "\n"), with links as [text](href) and images as <path>.
void shown_text(const json &c, std::string &out) {
    if (c.is_string()) {
        out += c.get<std::string>();
    } else if (c.is_array()) {
        for (const json &x : c) shown_text(x, out);
    } else if (c.is_object()) {
        // Each object in the content must have a tag: reading a missing key of a const json is
        // undefined in nlohmann::json.
        const std::string tag = c["tag"];
        if (tag == "br") out += "\n";
        if (tag == "img") out += "<" + c["path"].get<std::string>() + ">";
        if (tag == "a") out += "[";
        if (c.contains("content")) shown_text(c["content"], out);
        if (tag == "a") out += "](" + c["href"].get<std::string>() + ")";
    }
}

std::string shown_text(const json &row) {
    std::string out;
    // Takes the first definition of the row, which must be a structured-content object.
    shown_text(row[5][0]["content"], out);
    return out;
}

// ---------------------------------------------------------------------------
// Headings

TEST(HeadingSplit, BuiltInShapesInTurn) {
    struct Case {
        const char *heading;
        // The written forms in the order of the heading. An empty reading means that the split
        // found none to give.
        std::vector<std::string> terms;
        const char *reading;
    };
    // In the third row ▽ inside a form is kept, × before a form is dropped and the hyphen goes
    // from the reading. A heading that fits no shape becomes one term with no reading, and an
    // empty heading gives no terms at all.
    const Case cases[] = {
        {"いぬ【犬】", {"犬"}, "いぬ"},
        {"いぬ【犬・狗】", {"犬", "狗"}, "いぬ"},
        {"いぬ‐ころ【犬▽っころ・×狗ころ】", {"犬▽っころ", "狗ころ"}, "いぬころ"},
        {"  ねこ 【猫】 (名)", {"猫"}, "ねこ"},
        {"犬 [いぬ]", {"犬"}, "いぬ"},
        {"犬[いぬ]", {"犬"}, "いぬ"},
        {"やま〔山〕", {"山"}, "やま"},
        {"山（やま）", {"山"}, "やま"},
        {"犬（動物）", {"犬（動物）"}, ""},   // not a reading in the brackets
        {"apple [名]", {"apple [名]"}, ""},
        {"かたかな・カナ", {"かたかなカナ"}, ""},  // kana only: its own reading, marks dropped
        {"Apple", {"Apple"}, ""},
        {"【犬】", {"【犬】"}, ""},            // no reading before the brackets
        {"いぬ【】", {"いぬ【】"}, ""},
        {"", {}, ""},
    };
    // The checks are EXPECT with the heading as message, so one failing shape does not hide those
    // after it.
    for (const Case &c : cases) {
        const vexport::HeadingTerms h = vexport::split_heading(c.heading);
        EXPECT_EQ(h.terms, c.terms) << c.heading;
        EXPECT_EQ(h.reading, c.reading) << c.heading;
    }
}

TEST(HeadingSplit, AUserRuleComesFirstAndTheShapesStillServe) {
    std::string error;
    // A rule is a regular expression with two named groups, term and reading. What they catch is
    // not final, as the next split shows.
    auto rule = vexport::HeadingRule::compile("^(?<term>[^/]+) / (?<reading>.+)$", error);
    ASSERT_TRUE(rule) << error;
    // The rule catches "犬・狗" and "い‐ぬ". The caught term is still divided at the middle dot, and
    // the hyphen is still dropped from the reading.
    vexport::HeadingTerms h = vexport::split_heading("犬・狗 / い‐ぬ", rule.get());
    EXPECT_EQ(h.terms, (std::vector<std::string>{"犬", "狗"}));
    EXPECT_EQ(h.reading, "いぬ");
    // This heading has no slash, so the rule does not match and the built-in bracket shape splits
    // it.
    h = vexport::split_heading("ねこ【猫】", rule.get());
    EXPECT_EQ(h.terms, std::vector<std::string>{"猫"});
    EXPECT_EQ(h.reading, "ねこ");

    // An unclosed group makes compile return null and put the reason in error.
    EXPECT_EQ(vexport::HeadingRule::compile("(?<term>.+", error), nullptr);
    EXPECT_NE(error.find("bad heading rule"), std::string::npos) << error;
    // This pattern is a valid expression, but without a group named reading it is refused as well.
    EXPECT_EQ(vexport::HeadingRule::compile("(?<term>.+)", error), nullptr);
    EXPECT_NE(error.find("no group named reading"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// Yomitan

TEST(Yomitan, ArchiveOfTheSampleBookIsWhatTheImporterTakes) {
    TempDir out;
    const std::string zip = out.path + "/sample.zip";
    const ProcessResult r = export_to("yomitan", zip, VORN_SAMPLE_BOOK);
    // Fatal, because without an archive the checks below have nothing to read.
    ASSERT_EQ(r.status, 0) << r.err;
    const ProcessResult check = check_archives({zip});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const auto members = read_zip(zip);
    const json index = json::parse(members.at("index.json").bytes);
    EXPECT_EQ(index["format"], 3);
    EXPECT_EQ(index["sequenced"], true);
    EXPECT_EQ(index["title"], "サンプル英和和英辞典");
    EXPECT_NE(index["attribution"].get<std::string>().find("Vorn sample dictionary."), std::string::npos);
    // The external characters and pictures the text shows, stored.
    int images = 0;
    // rfind with position 0 tests for a prefix: it looks for "img/" at the start of the name only.
    for (const auto &[name, m] : members)
        if (name.rfind("img/", 0) == 0) {
            ++images;
            EXPECT_TRUE(m.stored) << name;
        }
    // Without this the loop above would pass on an archive that holds no image at all.
    EXPECT_GT(images, 0);
    // りんご【林檎】: a row under its written form with its reading; its
    // link searches the heading of its target ("apple").
    bool found = false;
    for (const json &row : term_rows(members))
        if (row[0] == "林檎") {
            found = true;
            EXPECT_EQ(row[1], "りんご");
            EXPECT_NE(shown_text(row).find("[apple](?query=apple&wildcards=off)"), std::string::npos)
                << shown_text(row);
        }
    EXPECT_TRUE(found);
}

TEST(Yomitan, RowsPerFormAndKeyShareTheEntrysSequence) {
    Book book(dictionary());
    const auto members = exported_archive(book);
    std::map<std::string, json> by_term;
    for (const json &row : term_rows(members)) {
        // Filing rows by term works only while no term has two rows. A repeated one is reported
        // here before the assignment below overwrites the first.
        EXPECT_EQ(by_term.count(row[0]), 0u) << row[0];
        by_term[row[0]] = row;
    }
    std::set<std::string> terms;
    for (const auto &[t, row] : by_term) terms.insert(t);
    // Forms of the heading; keys that are neither a form nor the reading.
    EXPECT_EQ(terms, (std::set<std::string>{"犬", "狗", "ＤＯＧ", "猫", "ＣＡＴ", "山", "かな"}));
    EXPECT_EQ(by_term["犬"][1], "いぬ");
    EXPECT_EQ(by_term["狗"][1], "いぬ");
    EXPECT_EQ(by_term["ＤＯＧ"][1], "");
    // A heading of kana alone is its own reading, so the field is left empty.
    EXPECT_EQ(by_term["かな"][1], "");
    EXPECT_EQ(by_term["山"][1], "やま");
    // The sequence number ties together the rows that come from one entry: both forms and the
    // extra key share it, and another entry has a different one.
    EXPECT_EQ(by_term["犬"][6], by_term["狗"][6]);
    EXPECT_EQ(by_term["犬"][6], by_term["ＤＯＧ"][6]);
    EXPECT_NE(by_term["犬"][6], by_term["猫"][6]);
    EXPECT_EQ(by_term["犬"][5], by_term["ＤＯＧ"][5]);

    // The text after the heading line, with its marks as styles.
    EXPECT_EQ(shown_text(by_term["犬"]), "四つ足の動物。忠実な友。Ｈ２Ｏ");
    // nlohmann::json keeps the keys of an object sorted, so the dump has a fixed order (content,
    // style, tag) and can be searched for a literal.
    const std::string dog = by_term["犬"][5].dump();
    EXPECT_NE(dog.find(R"({"content":["忠実"],"style":{"fontWeight":"bold"},"tag":"span"})"), std::string::npos) << dog;
    EXPECT_NE(dog.find(R"("verticalAlign":"sub")"), std::string::npos) << dog;
    // A reference searches its target's first form; an external character
    // is its image, at text size, stored in the archive.
    EXPECT_EQ(shown_text(by_term["猫"]),
              "小さな動物。[いぬ](?query=犬&wildcards=off)と比べよ。外字<img/DICT-narrow16-A121.gif>あり。");
    const std::string cat = by_term["猫"][5].dump();
    EXPECT_NE(cat.find(R"("appearance":"monochrome")"), std::string::npos) << cat;
    EXPECT_NE(cat.find(R"("height":1)"), std::string::npos) << cat;
    ASSERT_EQ(members.count("img/DICT-narrow16-A121.gif"), 1u);
    // The first six bytes of a GIF file are its signature, so this shows that a picture was
    // written and not just a name.
    EXPECT_EQ(members.at("img/DICT-narrow16-A121.gif").bytes.substr(0, 6), "GIF89a");
    // The copyright notice as attribution.
    EXPECT_EQ(json::parse(members.at("index.json").bytes)["attribution"], "著作権表示\n二行目");
}

// Verbs and adjectives carry the rules Yomitan deinflects by, from the
// look-up layer's morphology, and tags of their own; other words none.
TEST(Yomitan, RulesOfVerbsAndAdjectives) {
    struct Case {
        const char *heading, *term, *rules;
    };
    // The rules column is compared as a whole string, so the order in "vk v5" counts. The
    // inflected form 食べた must get no rules although it comes from a verb.
    const Case cases[] = {
        {"たべる【食べる】", "食べる", "v1"}, {"のむ【飲む】", "飲む", "v5"},       {"くる【来る】", "来る", "vk v5"},  // also きたる
        {"べんきょう【勉強】", "勉強", "vs"}, {"たかい【高い】", "高い", "adj-i"}, {"いぬ【犬】", "犬", ""},
        {"たべた【食べた】", "食べた", ""},   // not a dictionary form
    };
    std::vector<Entry> entries;
    for (const Case &c : cases) {
        const std::string heading = c.heading;
        // find gives a byte offset, and substr keeps the bytes before the bracket. Each heading in
        // the table has 【, so the offset is valid.
        const std::string reading = heading.substr(0, heading.find("【"));  // the key the index holds
        // The key is the reading itself and so adds no row of its own; each case ends up with the
        // one row for its written form.
        entries.push_back({EntryText().text(heading).newline().text("説明。").end(), {reading}});
    }
    Book book(entries);
    const auto members = exported_archive(book);
    std::map<std::string, json> rows;
    for (const json &row : term_rows(members)) rows[row[0]] = row;
    for (const Case &c : cases) {
        ASSERT_EQ(rows.count(c.term), 1u) << c.term;
        const json &row = rows[c.term];
        EXPECT_EQ(row[3], c.rules) << c.term;
        // The tag field holds the same string as the rules field, and both are empty for a noun
        // such as 犬.
        EXPECT_EQ(row[2], c.rules) << c.term;  // its part-of-speech tag
    }
    EXPECT_GT(rows["犬"][4].get<int>(), 0) << "a word MeCab knows has a score";
    ASSERT_EQ(members.count("tag_bank_1.json"), 1u);
    std::set<std::string> tags;
    for (const json &t : json::parse(members.at("tag_bank_1.json").bytes)) {
        tags.insert(t[0]);
        EXPECT_EQ(t[1], "partOfSpeech");
    }
    // The bank lists each tag that the rows use and nothing more. The row with "vk v5" accounts
    // for two separate tags.
    EXPECT_EQ(tags, (std::set<std::string>{"v1", "v5", "vk", "vs", "adj-i"}));
}

// Counts how many content objects lie inside one another. An array adds no level: an object whose
// content is a list holding another object with text has depth 2, and bare text has depth 0.
int depth(const json &c) {
    int most = 0;
    if (c.is_array())
        for (const json &x : c) most = std::max(most, depth(x));
    if (c.is_object() && c.contains("content")) most = std::max(most, 1 + depth(c["content"]));
    return most;
}

// Text that opens regions without end and ends what is not open still
// makes content the importer takes, nested no deeper than a bound.
TEST(Yomitan, UnbalancedAndDeepRegionsStayBounded) {
    EntryText text;
    text.text("ふかい【深い】").newline().emphasis_start();
    // Opens 600 regions, a reference and a no-break region in each turn. The no-break regions are
    // never ended.
    for (int i = 0; i < 300; ++i) text.reference_start().no_break_start().text("あ");
    // The emphasis was opened before all the references, so its end does not match the innermost
    // region, and the superscript was never opened.
    text.emphasis_end().superscript_end();
    // Ends the 300 references. Their target (2, 0) is this very entry, which is why the link
    // checked below searches 深い.
    for (int i = 0; i < 300; ++i) text.reference_end(2, 0);
    Book book(std::vector<Entry>{{text.text("終").end(), {"ふかい"}}});
    const auto rows = term_rows(exported_archive(book));
    ASSERT_EQ(rows.size(), 1u);
    // 600 regions were opened, so content nested as deep as the text would be far over the limit.
    EXPECT_LE(depth(rows[0][5][0]["content"]), 32);
    std::string shown = shown_text(rows[0]);
    std::string all;
    for (int i = 0; i < 300; ++i) all += "あ";
    // rfind at position 0 again: the shown text must start with all 300 characters inside a single
    // link.
    EXPECT_EQ(shown.rfind("[" + all + "](?query=深い&wildcards=off)", 0), 0u) << shown;  // the text, in one link
    // The final 終 is three bytes in UTF-8. It must follow the regions that were left open and not
    // be lost with them.
    EXPECT_EQ(shown.substr(shown.size() - 3), "終") << shown;
}

TEST(Yomitan, BanksHoldAtMostTenThousandRowsNumberedFromOne) {
    // Each entry has two written forms and a key that matches neither, which makes 3500 × 3 =
    // 10500 rows: 10000 in the first bank and 500 in the second.
    Book book(many_entries(3500));  // three forms and a key each: 10 500 rows
    const auto members = exported_archive(book);
    ASSERT_EQ(members.count("term_bank_1.json"), 1u);
    ASSERT_EQ(members.count("term_bank_2.json"), 1u);
    EXPECT_EQ(members.count("term_bank_3.json"), 0u);
    EXPECT_EQ(json::parse(members.at("term_bank_1.json").bytes).size(), 10000u);
    // The total over both banks shows that no row is lost or doubled where the first bank ends.
    EXPECT_EQ(term_rows(members).size(), 3500u * 3);
}

TEST(Yomitan, AUserHeadingRuleSplitsTheHeadings) {
    // No built-in shape splits at a full-width slash, so the two rows expected below come from the
    // user's rule.
    Book book(std::vector<Entry>{{EntryText().text("犬・狗／いぬ").newline().text("動物。").end(), {"いぬ"}}});
    TempDir out;
    const std::string zip = out.path + "/d.zip";
    ProcessResult r = export_to("yomitan", zip, book.dir.path, {"--heading-rule", "^(?<term>.+)／(?<reading>.+)$"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> rows;
    for (const json &row : term_rows(read_zip(zip))) rows.insert(row[0].get<std::string>() + "|" + row[1].get<std::string>());
    EXPECT_EQ(rows, (std::set<std::string>{"犬|いぬ", "狗|いぬ"}));

    r = export_to("yomitan", out.path + "/e.zip", book.dir.path, {"--heading-rule", "(?<term>"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vexport: bad heading rule"), std::string::npos) << r.err;
    // The failed export must leave neither e.zip nor any temporary file beside the good archive.
    EXPECT_EQ(names_in(out.path), std::vector<std::string>{"d.zip"});
}

TEST(Yomitan, SeveralSubbooksMakeAFileEachInADirectory) {
    Book book(std::vector<std::vector<Entry>>{dictionary(), many_entries(3)});
    TempDir out;
    // The output path is an existing directory here, so each subbook gets a file named after its
    // directory in the book.
    ProcessResult r = export_to("yomitan", out.path, book.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(out.path), (std::vector<std::string>{"DICT.zip", "DICT2.zip"}));
    EXPECT_EQ(check_archives({out.path + "/DICT.zip", out.path + "/DICT2.zip"}).status, 0);
    EXPECT_EQ(json::parse(read_zip(out.path + "/DICT2.zip").at("index.json").bytes)["title"], "辞書" + wide("2"));
    // Into one file they do not go: nothing is written.
    TempDir other;
    r = export_to("yomitan", other.path + "/one.zip", book.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("several subbooks"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(other.path), std::vector<std::string>{});
    // One chosen with -s does.
    r = export_to("yomitan", other.path + "/one.zip", book.dir.path, {"-s", "DICT2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(other.path), std::vector<std::string>{"one.zip"});
    // StarDict: a dictionary directory each.
    TempDir data;
    // The directory dic does not exist yet; the exporter has to make it.
    r = export_to("stardict", data.path + "/dic", book.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(data.path + "/dic"), (std::vector<std::string>{"DICT", "DICT2"}));
    EXPECT_TRUE(file_exists(data.path + "/dic/DICT2/DICT2.ifo"));
}

// The checker is no formality: it turns down each thing the importer
// turns down.
TEST(Yomitan, TheCheckerRejectsWhatTheImporterRejects) {
    struct Case {
        // The member to replace or add, its new content, and the text the checker must print about
        // it.
        const char *member, *bytes, *problem;
    };
    // A complete row of eight fields. The broken rows in the table differ from a valid one in one
    // respect each, such as a missing field, a null term or an unknown style.
    const char *const good_row = R"(["犬","いぬ","","",0,[{"type":"structured-content","content":["x"]}],1,""])";
    const Case cases[] = {
        {"index.json", R"({"title":"t","revision":"1","format":3,"colour":"red"})", "index.json"},
        {"term_bank_1.json", R"([["犬","いぬ","","",0,["x"],1]])", "term_bank_1.json: 0"},
        {"term_bank_1.json", R"([[null,"いぬ","","",0,["x"],1,""]])", "term_bank_1.json: 0"},
        {"term_bank_1.json", R"([["犬","いぬ","","",0,[{"type":"structured-content","content":)"
                             R"({"tag":"span","style":{"colour":"red"}}}],1,""]])", "term_bank_1.json: 0"},
        {"term_bank_1.json", R"([["犬","いぬ","","",0,[{"type":"structured-content","content":)"
                             R"({"tag":"br","content":"x"}}],1,""]])", "term_bank_1.json: 0"},
        {"term_bank_1.json", R"([["犬","いぬ","","v9",0,["x"],1,""]])", "term_bank_1.json: 0"},
        {"term_bank_1.json", R"([["犬","いぬ","","",0,[{"type":"structured-content","content":)"
                             R"({"tag":"img","path":"img/none.gif"}}],1,""]])", "img/none.gif: named by a definition"},
        {"term_bank_3.json", "[]", "term banks numbered [1, 3]"},  // a gap
        {"notes.txt", "x", "notes.txt: not a member"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.bytes);
        TempDir out;
        const std::string path = out.path + "/bad.zip";
        int error = 0;
        // ZIP_EXCL makes the open fail if the file already exists, so each case starts from an
        // empty archive.
        zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
        ASSERT_NE(archive, nullptr);
        std::map<std::string, std::string> members = {{"index.json", R"({"title":"t","revision":"1","format":3})"},
                                                      {"term_bank_1.json", std::string("[") + good_row + "]"}};
        // Replaces the valid member of that name, or adds one when the name is new. With
        // term_bank_3.json added, banks 1 and 3 are present and 2 is missing.
        members[c.member] = c.bytes;
        for (const auto &[name, bytes] : members) {
            // The source only points at the bytes, and libzip reads them when the archive is
            // closed. The members map must therefore live until zip_close returns.
            zip_source_t *source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
            ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
        }
        // zip_close is what writes the file, so it has to succeed before the checker is started.
        ASSERT_EQ(zip_close(archive), 0);
        const ProcessResult check = check_archives({path});
        EXPECT_EQ(check.status, 1) << check.out << check.err;
        // Python also exits with 1 on an uncaught exception, so the status alone would not do. The
        // expected text shows that the archive was refused for the reason this case is about.
        EXPECT_NE(check.out.find(c.problem), std::string::npos) << check.out << check.err;
    }
}

// ---------------------------------------------------------------------------
// StarDict

// The comparison StarDict readers binary-search with.
int stardict_order(const std::string &a, const std::string &b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // The bytes are compared as unsigned; with a signed char the bytes of kana and kanji would
        // sort before ASCII.
        const int x = lower(static_cast<unsigned char>(a[i])), y = lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x - y;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Reads four bytes, highest first: 00 00 E3 CB gives 58315. There is no bounds check here, so the
// caller must know that four bytes follow. The casts keep bytes from 0x80 up from being
// sign-extended.
unsigned be32(const std::string &s, std::size_t at) {
    return unsigned(static_cast<unsigned char>(s[at])) << 24 | unsigned(static_cast<unsigned char>(s[at + 1])) << 16 |
           unsigned(static_cast<unsigned char>(s[at + 2])) << 8 | unsigned(static_cast<unsigned char>(s[at + 3]));
}

// From here on this name hides the IndexEntry of the writer headers that subbook_file uses above.
struct IndexEntry {
    std::string word;
    unsigned a = 0, b = 0;  // offset and size (.idx); target (.syn)
};

// Each entry is a word, a zero byte and then big-endian numbers of four bytes: two of them in
// .idx, one in .syn. An entry for 犬 takes 3 + 1 + 8 = 12 bytes in .idx.
std::vector<IndexEntry> read_index(const std::string &bytes, int numbers) {
    std::vector<IndexEntry> out;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t nul = bytes.find('\0', at);
        // Checks that the zero byte and all the numbers are inside the file before be32 reads
        // them. A cut entry is reported and ends the reading, since the next start would be
        // unknown.
        if (nul == std::string::npos || nul + 1 + 4 * numbers > bytes.size()) {
            ADD_FAILURE() << "a cut entry at " << at;
            break;
        }
        IndexEntry e{bytes.substr(at, nul - at), be32(bytes, nul + 1), numbers == 2 ? be32(bytes, nul + 5) : 0};
        // StarDict limits a word in its index to fewer than 256 bytes, counted in UTF-8.
        EXPECT_LT(e.word.size(), 256u);
        out.push_back(e);
        at = nul + 1 + 4 * numbers;
    }
    return out;
}

std::map<std::string, std::string> read_ifo(const std::string &path) {
    const std::string text = read_file(path);
    std::map<std::string, std::string> out;
    // A reader recognises the file by its first line, so that line and the version must stand at
    // the very start.
    EXPECT_EQ(text.rfind("StarDict's dict ifo file\nversion=2.4.2\n", 0), 0u) << text;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        // Splits at the first equals sign, so a value may contain more of them. A line without
        // one, such as the first, is passed over.
        if (const std::size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        // A last line without a line break leaves end at npos; adding 1 to that would wrap to 0
        // and start over, so the loop is ended instead.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// sdcv on the dictionaries under data/dic, its caches kept in the test's
// own directory.
ProcessResult sdcv(const std::string &data, const std::string &word, bool exact = true) {
    // With -n sdcv asks nothing, -x keeps it from dictionaries installed on the machine, and -j
    // makes it print JSON for found to parse.
    std::vector<std::string> argv = {"/usr/bin/sdcv", "--data-dir", data, "-n", "-x", "--utf8-output", "--utf8-input",
                                     "-j"};
    // Without -e sdcv also takes patterns and near matches, which the tests of letter case and
    // prefix need.
    if (exact) argv.push_back("-e");
    argv.push_back(word);
    return run_process(argv, "", {"HOME=" + data, "XDG_CACHE_HOME=" + data + "/cache", "LANG=C.UTF-8"});
}

// The definitions sdcv found: headword -> article.
std::multimap<std::string, std::string> found(const ProcessResult &r) {
    std::multimap<std::string, std::string> out;
    EXPECT_EQ(r.status, 0) << r.err;
    // Empty output counts as no hits, where parsing it as JSON would throw.
    const json j = json::parse(r.out.empty() ? "[]" : r.out);
    for (const json &hit : j) out.insert({hit["word"].get<std::string>(), hit["definition"].get<std::string>()});
    return out;
}

TEST(Stardict, SdcvFindsEntriesByHeadingSynonymAndPrefix) {
    TempDir data;
    const ProcessResult r = export_to("stardict", data.path + "/dic", VORN_SAMPLE_BOOK);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(data.path + "/dic"), std::vector<std::string>{"SAMPLE"});

    auto hits = found(sdcv(data.path, "りんご【林檎】"));  // the heading
    // Exactly one hit is wanted: a heading that was also stored as a synonym of itself could turn
    // up twice.
    ASSERT_EQ(hits.size(), 1u);
    const std::string article = hits.begin()->second;
    EXPECT_NE(article.find("(a round fruit with red or green skin)"), std::string::npos) << article;
    EXPECT_NE(article.find("href=\"bword://apple\""), std::string::npos) << article;

    for (const char *synonym : {"林檎", "りんご"}) {  // written form, reading
        hits = found(sdcv(data.path, synonym));
        ASSERT_EQ(hits.size(), 1u) << synonym;
        EXPECT_EQ(hits.begin()->first, "りんご【林檎】") << synonym;
    }
    hits = found(sdcv(data.path, "APPLE", false));  // ASCII letters in any case
    ASSERT_GE(hits.size(), 1u);
    // The multimap is sorted by headword, so begin is the smallest one found and not the first
    // that sdcv printed.
    EXPECT_EQ(hits.begin()->first, "apple");
    hits = found(sdcv(data.path, "appl*", false));  // a prefix
    ASSERT_GE(hits.size(), 1u);
    EXPECT_EQ(hits.begin()->first, "apple");
    EXPECT_NE(hits.begin()->second.find("〔名〕林檎（りんご）"), std::string::npos) << hits.begin()->second;
}

TEST(Stardict, IndexOrderCountsAndDictzipHoldTogether) {
    Book book(many_entries(1200));  // articles past one dictzip chunk
    TempDir data;
    const ProcessResult r = export_to("stardict", data.path + "/dic", book.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string base = data.path + "/dic/DICT/DICT";
    // There is no res directory in the list, as these entries show no pictures.
    EXPECT_EQ(names_in(data.path + "/dic/DICT"),
              (std::vector<std::string>{"DICT.dict.dz", "DICT.idx", "DICT.ifo", "DICT.syn"}));
    const auto ifo = read_ifo(base + ".ifo");
    const std::string idx_bytes = read_file(base + ".idx"), syn_bytes = read_file(base + ".syn");
    const auto idx = read_index(idx_bytes, 2), syn = read_index(syn_bytes, 1);
    EXPECT_EQ(ifo.at("bookname"), "辞書");
    EXPECT_EQ(ifo.at("sametypesequence"), "h");
    EXPECT_EQ(ifo.at("wordcount"), std::to_string(idx.size()));
    EXPECT_EQ(ifo.at("synwordcount"), std::to_string(syn.size()));
    // The .ifo file must give the exact size of the .idx file in bytes, which readers use to load
    // it.
    EXPECT_EQ(ifo.at("idxfilesize"), std::to_string(idx_bytes.size()));
    EXPECT_EQ(ifo.at("description"), "著作権表示<br>二行目");
    EXPECT_EQ(idx.size(), 1200u);
    // 4800 synonyms. The reading is among them here, unlike in Yomitan rows, because the headword
    // of a StarDict entry is the whole heading.
    EXPECT_EQ(syn.size(), 1200u * 4);  // two forms, the reading and the key
    // Readers find words by binary search, so a single pair out of order can make entries
    // unreachable. Equal neighbours are allowed.
    for (std::size_t i = 1; i < idx.size(); ++i) EXPECT_LE(stardict_order(idx[i - 1].word, idx[i].word), 0) << i;
    for (std::size_t i = 1; i < syn.size(); ++i) EXPECT_LE(stardict_order(syn[i - 1].word, syn[i].word), 0) << i;

    // dictzip itself opens it; every article is in the text it gives.
    std::filesystem::copy_file(base + ".dict.dz", data.path + "/copy.dict.dz");
    const ProcessResult unzip = run_process({"/usr/bin/dictzip", "-d", data.path + "/copy.dict.dz"});
    ASSERT_EQ(unzip.status, 0) << unzip.err;
    const std::string text = read_file(data.path + "/copy.dict");
    // The text must run past two chunks, or the searches below would not test that a reader can
    // start in a later one.
    ASSERT_GT(text.size(), 2u * 58315);
    std::size_t end = 0;
    for (const IndexEntry &e : idx) {
        // Widened before the addition, so that a large offset plus size cannot wrap at 32 bits and
        // slip through.
        ASSERT_LE(std::size_t(e.a) + e.b, text.size()) << e.word;
        EXPECT_EQ(text.substr(e.a, e.word.size()), e.word) << "the article does not begin with its heading";
        end = std::max(end, std::size_t(e.a) + e.b);
    }
    // The article that reaches furthest must end where the text ends, so nothing is left over that
    // no index entry covers.
    EXPECT_EQ(end, text.size());
    for (const IndexEntry &s : syn) {
        // The number in a .syn entry is a place in the sorted .idx, counted from 0. Sorting the
        // index without renumbering the synonyms would make them point at the wrong headings,
        // which the check below would show.
        ASSERT_LT(s.a, idx.size());
        // Forms and readings are in the heading; keys (Ｋ...) are not.
        if (s.word.rfind("Ｋ", 0) != 0) {
            EXPECT_NE(idx[s.a].word.find(s.word), std::string::npos) << s.word;
        }
    }
    // The reader inflates the chunk an entry is in: the last, and one
    // found by a synonym, with its link filled in.
    auto hits = found(sdcv(data.path, "けん" + wide("1199") + "【犬" + wide("1199") + "・狗" + wide("1199") + "】"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NE(hits.begin()->second.find("第" + wide("1199") + "の項目。"), std::string::npos);
    hits = found(sdcv(data.path, "狗" + wide("700")));
    ASSERT_EQ(hits.size(), 1u);
    // The search was for a synonym, yet the hit carries the heading of the entry it points to.
    EXPECT_EQ(hits.begin()->first, "けん" + wide("700") + "【犬" + wide("700") + "・狗" + wide("700") + "】");
}

TEST(Stardict, LinksImagesAndAnExistingDictionary) {
    Book book(dictionary());
    TempDir data;
    ProcessResult r = export_to("stardict", data.path + "/dic", book.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    auto hits = found(sdcv(data.path, "猫"));
    ASSERT_EQ(hits.size(), 1u);
    const std::string cat = hits.begin()->second;
    // A StarDict link names the whole heading of its target, where the Yomitan export of the same
    // reference uses the first written form.
    EXPECT_NE(cat.find("<a class=\"reference\" href=\"bword://いぬ【犬・狗】\""), std::string::npos) << cat;
    EXPECT_NE(cat.find("src=\"DICT-narrow16-A121.gif\""), std::string::npos) << cat;
    // Pictures go to the res directory of the dictionary, and articles name them without that
    // path.
    EXPECT_TRUE(file_exists(data.path + "/dic/DICT/res/DICT-narrow16-A121.gif"));

    // A second export replaces the dictionary whole; a directory of the
    // same name that is no dictionary is left alone.
    write_file(data.path + "/dic/DICT/DICT.idx", "stale");
    r = export_to("stardict", data.path + "/dic", book.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(data.path + "/dic/DICT/DICT.idx"), "stale");
    // Neither a temporary directory nor the old dictionary under another name may remain beside
    // the new one.
    EXPECT_EQ(names_in(data.path + "/dic"), std::vector<std::string>{"DICT"});
    TempDir other;
    make_directories(other.path + "/DICT");
    // A file that belongs to the user. A directory without dictionary files must make the export
    // fail before it touches anything inside.
    write_file(other.path + "/DICT/mine.txt", "keep");
    r = export_to("stardict", other.path, book.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no dictionary; not replaced"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(other.path), std::vector<std::string>{"DICT"});
    EXPECT_EQ(names_in(other.path + "/DICT"), std::vector<std::string>{"mine.txt"});
}

// ---------------------------------------------------------------------------
// Output safety

struct Format {
    const char *name;
    const char *target;   // -o, under the test's directory
    bool directory;       // -o names a directory, made before
    const char *largest;  // the largest file of the output, under the test's directory
};
const Format formats[] = {{"yomitan", "d.zip", false, "d.zip"}, {"stardict", "dic", true, "dic/DICT/DICT.dict.dz"}};

// The test's directory with the output's target in it: made when it is a
// directory.
std::string output_target(const TempDir &out, const Format &f) {
    const std::string target = out.path + "/" + f.target;
    if (f.directory) make_directories(target);
    return target;
}

TEST(FormatsOutput, AFullDiskLeavesNothingNewAndTheGoodOutputAsItWas) {
    Book book(many_entries(1500));
    for (const Format &f : formats) {
        SCOPED_TRACE(f.name);
        TempDir out;
        const std::string target = output_target(out, f), largest = out.path + "/" + f.largest;
        ProcessResult r = export_to(f.name, target, book.dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        // Kept in memory to compare with after each failed run over the same target.
        const std::string good = read_file(largest);
        const auto before = names_in(out.path);
        // Blocks of 512 or 1024 bytes, as the shell counts them: none, and
        // less than the largest file needs.
        for (const std::string &blocks : {std::string("0"), std::to_string(good.size() / 2048)}) {
            SCOPED_TRACE("ulimit -f " + blocks);
            // The word after the script becomes $0 and the others $@, so paths need no quoting.
            // exec puts vexport in the shell's place, and the status is then its own.
            r = run_process({"/bin/sh", "-c", "ulimit -f " + blocks + "; exec \"$0\" \"$@\"", vexport,
                             "-q", "--format", f.name, "-o", target, book.dir.path});
            // Writing past the limit raises SIGXFSZ, which by default kills the process. The test
            // asks for an ordinary exit with a message instead.
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("vexport: "), std::string::npos) << r.err;
            EXPECT_EQ(names_in(out.path), before);
            if (f.directory) {
                EXPECT_EQ(names_in(target), std::vector<std::string>{"DICT"});
            }
            // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
            EXPECT_TRUE(read_file(largest) == good);
        }
    }
}

// An export of no entries at all is a failed one: nothing is left, not
// even the directory made for it.
TEST(FormatsOutput, NoEntriesLeaveNothing) {
    // The entry has text but no keys, so the book has no word index and the exporter finds nothing
    // to export.
    Book book(std::vector<Entry>{{EntryText().text("ねこ").newline().text("猫。").end(), {}}});
    for (const Format &f : formats) {
        SCOPED_TRACE(f.name);
        TempDir out;
        // The target is not made beforehand, unlike with output_target, so the StarDict directory
        // must be both created and removed by the exporter.
        const ProcessResult r = export_to(f.name, out.path + "/" + f.target, book.dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("no entry exported"), std::string::npos) << r.err;
        EXPECT_EQ(names_in(out.path), std::vector<std::string>{});
    }
}

TEST(FormatsOutput, AnInterruptLeavesNothing) {
    // Enough entries for the export to be still running when the signal arrives.
    Book book(many_entries(20000));
    for (const Format &f : formats) {
        SCOPED_TRACE(f.name);
        TempDir out;
        const std::string target = output_target(out, f);
        // Where the temporary output shows up: inside the target when -o names a directory, beside
        // it when it names a file.
        const std::string watched = f.directory ? target : out.path;
        const auto before = names_in(watched);
        const pid_t pid = fork();
        if (pid == 0) {
            // vexport is started directly, without a shell, so that pid is the exporter itself and
            // the signal reaches it.
            execl(vexport.c_str(), vexport.c_str(), "-q", "--format", f.name, "-o", target.c_str(),
                  book.dir.path.c_str(), static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit leaves without running the test program's own
            // exit handlers in the child.
            _exit(127);
        }
        // Wait for the staging directory, then interrupt.
        bool seen = false;
        // Polls for at least 5 seconds (20000 times 250 microseconds) and stops at the first
        // change in the directory, which means that output has been started but not finished.
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = names_in(watched) != before;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        // A child that has already ended keeps its pid until this call, so the signal sent above
        // cannot reach an unrelated process.
        waitpid(pid, &status, 0);
        // On a fast machine the export may finish first. It must then have succeeded, and the test
        // counts as skipped because nothing was interrupted.
        if (!seen || !WIFSIGNALED(status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            GTEST_SKIP() << "the export ended before the signal came";
        }
        // The exporter must still die of the signal after it has cleaned up, so that whoever
        // started it can tell an interrupt from an ordinary failure.
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(names_in(watched), before);
    }
}

}  // namespace
