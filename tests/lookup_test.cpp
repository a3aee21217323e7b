// The look-up layer on a small English-Japanese and Japanese-English
// dictionary: what each form of query finds first, the ranking's
// invariants, bad queries, and look-up without MeCab's dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_writer.h"
#include "dictionary_writer.h"
#include "lookup.h"
#include "process.h"
#include "vorn.h"

using namespace vorn_test;
using vorn_lookup::Match;

namespace {

// Each row gives the heading, the body text, the keys for the word indexes and the words for the
// keyword index. The rows overlap on purpose: apple begins apple pie and applesauce and ends
// pineapple, so prefix and end-word patterns have more than one candidate to rank. The key cafe is
// stored without its accent, so that café can only be reached by folding.
std::vector<DictionaryEntry> english_japanese() {
    return {
        {"apple", "(名) りんご、林檎\n1. りんごの木", {"apple"}, {"apple", "りんご"}},
        {"apple pie", "(名) アップルパイ", {"applepie", "apple pie"}, {"apple", "pie"}},
        {"applesauce", "(名) りんごソース", {"applesauce"}, {"apple", "sauce"}},
        {"pineapple", "(名) パイナップル", {"pineapple"}, {"pineapple"}},
        {"cafe", "(名) 喫茶店、カフェ", {"cafe"}, {"cafe"}},
        {"dog", "(名) 犬", {"dog"}, {"dog", "犬"}},
        {"dogma", "(名) 教義", {"dogma"}, {"dogma"}},
        {"hot dog", "(名) ホットドッグ", {"hotdog"}, {"hot", "dog"}},
        {"kindness", "(名) 親切", {"kindness"}, {"kindness"}},
        {"sadness", "(名) 悲しみ", {"sadness"}, {"sadness"}},
        {"eat", "(動) 食べる", {"eat"}, {"eat"}},
        {"wine", "(名) ワイン、ぶどう酒", {"wine"}, {"wine"}},
    };
}

// Builds an entry whose keyword stands far from its start: the repeated phrase is 33 bytes, so 40
// rounds put 1320 bytes between the opening gloss and "Apple". The ranking of keyword hits by
// position depends on this distance, and the preview test on the first line and the newline after
// it.
std::string long_body() {
    std::string body = "(名) pie.\nA dish baked in pastry";
    for (int i = 0; i < 40; ++i) body += ", with a filling of fruit or meat";
    return body + ". Apple pie is the best known.";
}

// Most entries carry both a kana and a kanji key, so either spelling is an exact hit. The three かみ
// entries share one reading and differ only in the kanji, which leaves commonness to decide their
// order. Words such as hound stand in the last list alone and are reachable only through the
// keyword index.
std::vector<DictionaryEntry> japanese_english() {
    return {
        {"いぬ【犬】", "(名) dog; hound", {"いぬ", "犬"}, {"dog", "hound"}},
        {"いぬかき【犬掻き】", "(名) dog paddle", {"いぬかき", "犬掻き"}, {"dog", "paddle"}},
        {"犬小屋 [いぬごや]", "(名) kennel, doghouse", {"いぬごや", "犬小屋"}, {"kennel", "doghouse"}},
        {"たべる【食べる】", "(動一) eat; have a meal", {"たべる", "食べる"}, {"eat", "meal"}},
        {"いく【行く】", "(動五) go", {"いく", "行く"}, {"go"}},
        {"かく【書く】", "(動五) write", {"かく", "書く"}, {"write"}},
        {"たかい【高い】", "(形) high; tall; expensive", {"たかい", "高い"}, {"high", "tall", "expensive"}},
        {"べんきょう【勉強】", "(名・スル) study", {"べんきょう", "勉強"}, {"study"}},
        {"りんご【林檎】", "(名) apple", {"りんご", "林檎"}, {"apple"}},
        {"アップル", "(名) apple, used in compounds such as アップルパイ; the name of a company", {"アップル"},
         {"apple"}},
        {"パイ", long_body(), {"パイ"}, {"pie", "apple"}},
        {"かみ【紙】", "(名) paper", {"かみ", "紙"}, {"paper"}},
        {"かみ【神】", "(名) god", {"かみ", "神"}, {"god"}},
        {"かみ【髪】", "(名) hair", {"かみ", "髪"}, {"hair"}},
        {"とうきょう【東京】", "(固) Tokyo", {"とうきょう", "東京"}, {"tokyo"}},
        {"しんぶん【新聞】", "(名) newspaper", {"しんぶん", "新聞"}, {"newspaper"}},
        {"こんにちは", "(感) hello, good afternoon", {"こんにちは"}, {"hello"}},
        {"ちず【地図】", "(名) map", {"ちず", "地図"}, {"map"}},
        {"きって【切手】", "(名) stamp", {"きって", "切手"}, {"stamp"}},
        {"コンピューター", "(名) computer", {"コンピューター"}, {"computer"}},
        {"ワイン", "(名) wine", {"ワイン"}, {"wine"}},
        {"のむ【飲む】", "(動五) drink", {"のむ", "飲む"}, {"drink"}},
        {"おちゃ【お茶】", "(名) tea", {"おちゃ", "お茶"}, {"tea"}},
    };
}

// The written dictionary and the bound book are shared by the whole suite, while each test gets a
// fixture object of its own. A test may therefore change the options or load a frequency list
// without affecting the next one, but must leave the book as it found it.
class LookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // The order of the subbooks matters: the tests address EJ as 0, JE as 1 and OTHER as 2,
        // and name_of turns these numbers into prefixes.
        write_dictionary(dir->path, {{"EJ", "英和", english_japanese()},
                                     {"JE", "和英", japanese_english()},
                                     {"OTHER", "別の辞書", {{"ねこ【猫】", "(名) cat", {"ねこ", "猫"}, {"cat"}}}}});
        vorn_initialize(&book);
        // The result is the number of subbooks found, so 3 also confirms that the whole catalog
        // was read.
        ASSERT_EQ(vorn_bind(&book, dir->path.c_str()), 3);
    }
    // The book is cleared before its directory object is deleted, so it never outlives the files
    // it was bound to.
    static void TearDownTestSuite() {
        vorn_clear(&book);
        delete dir;
    }

    // OTHER is left out here, so that only the test about unrelated subbooks brings it in.
    static std::vector<vorn_lookup::Source> both() { return {{&book, 0, "EJ"}, {&book, 1, "JE"}}; }

    // The lookup parameter hides the member of the same name, which lets a test pass an object
    // built with other options. A failed look-up is recorded with EXPECT and does not stop the
    // test, so queries that are meant to fail call Lookup::run directly instead.
    std::vector<vorn_lookup::Hit> run(const std::string &query, const std::vector<vorn_lookup::Source> &sources,
                                      vorn_lookup::Lookup &lookup) {
        std::vector<vorn_lookup::Hit> hits;
        std::string error;
        EXPECT_EQ(lookup.run(query, sources, hits, &error), 0) << query << ": " << error;
        return hits;
    }
    std::vector<vorn_lookup::Hit> run(const std::string &query) { return run(query, both(), lookup); }

    // Static, because SetUpTestSuite fills these before the first fixture object exists.
    static TempDir *dir;
    static Book book;
    // Built anew for each test with default options.
    vorn_lookup::Lookup lookup;
};

TempDir *LookupTest::dir = nullptr;
Book LookupTest::book;

// Any subbook other than 0 is labelled JE, so hits from OTHER have to be filtered out before their
// names are compared.
std::string name_of(const vorn_lookup::Hit &h) { return (h.subbook == 0 ? "EJ:" : "JE:") + h.heading_text; }

// Used only in failure messages: one line for each hit with its reason, starting with a newline so
// that the list stands below the text before it.
std::string list(const std::vector<vorn_lookup::Hit> &hits) {
    std::string out;
    for (const auto &h : hits) out += "\n  " + name_of(h) + "  [" + h.reason + "]";
    return out;
}

struct Case {
    const char *query;
    const char *first;                 // subbook:heading of the first hit
    Match match;                       // how the first hit was reached
    std::vector<const char *> top5;    // also in the first five
};

// The kind of match is checked along with the heading. Full-width or upper-case Latin letters
// still count as exact, while half-width kana, the other kana script and accents count as folded.
// Note tokyo against toukyou: the first is found as a keyword of the entry, the second is read as
// romaji for its key とうきょう.
TEST_F(LookupTest, EachFormOfQueryFindsTheEntryMeantFirst) {
    const Case cases[] = {
        // headwords and readings
        {"犬", "JE:いぬ【犬】", Match::exact, {"JE:いぬかき【犬掻き】", "JE:犬小屋 [いぬごや]"}},
        {"いぬ", "JE:いぬ【犬】", Match::exact, {"JE:いぬかき【犬掻き】", "JE:犬小屋 [いぬごや]"}},
        {"犬小屋", "JE:犬小屋 [いぬごや]", Match::exact, {}},
        {"apple", "EJ:apple", Match::exact, {"JE:りんご【林檎】", "EJ:apple pie", "EJ:applesauce"}},
        {"ワイン", "JE:ワイン", Match::exact, {}},
        // folded forms: width, case, kana, accents
        {"ｲﾇ", "JE:いぬ【犬】", Match::folded, {}},
        {"イヌ", "JE:いぬ【犬】", Match::folded, {}},
        {"ＡＰＰＬＥ", "EJ:apple", Match::exact, {}},
        {"APPLE", "EJ:apple", Match::exact, {}},
        {"café", "EJ:cafe", Match::folded, {}},
        {"ＣＡＦÉ", "EJ:cafe", Match::folded, {}},
        {"こんぴゅーたー", "JE:コンピューター", Match::folded, {}},
        {"ｺﾝﾋﾟｭｰﾀｰ", "JE:コンピューター", Match::folded, {}},
        {"わいん", "JE:ワイン", Match::folded, {}},
        // inflected Japanese
        {"食べた", "JE:たべる【食べる】", Match::inflected, {}},
        {"食べませんでした", "JE:たべる【食べる】", Match::inflected, {}},
        {"食べたい", "JE:たべる【食べる】", Match::inflected, {}},
        {"食べて", "JE:たべる【食べる】", Match::inflected, {}},
        {"食べられる", "JE:たべる【食べる】", Match::inflected, {}},
        {"食べさせる", "JE:たべる【食べる】", Match::inflected, {}},
        {"たべます", "JE:たべる【食べる】", Match::inflected, {}},
        {"行った", "JE:いく【行く】", Match::inflected, {}},
        {"行かない", "JE:いく【行く】", Match::inflected, {}},
        {"書ける", "JE:かく【書く】", Match::inflected, {}},
        {"高くない", "JE:たかい【高い】", Match::inflected, {}},
        {"高かった", "JE:たかい【高い】", Match::inflected, {}},
        {"勉強した", "JE:べんきょう【勉強】", Match::inflected, {}},
        {"お茶を飲んだ", "JE:おちゃ【お茶】", Match::inflected, {"JE:のむ【飲む】"}},
        // romaji, Hepburn and keyboard forms
        {"inu", "JE:いぬ【犬】", Match::romaji, {"JE:いぬかき【犬掻き】"}},
        {"tabemasu", "JE:たべる【食べる】", Match::romaji, {}},
        {"shinbun", "JE:しんぶん【新聞】", Match::romaji, {}},
        {"sinbun", "JE:しんぶん【新聞】", Match::romaji, {}},
        {"shimbun", "JE:しんぶん【新聞】", Match::romaji, {}},
        {"tizu", "JE:ちず【地図】", Match::romaji, {}},
        {"chizu", "JE:ちず【地図】", Match::romaji, {}},
        {"toukyou", "JE:とうきょう【東京】", Match::romaji, {}},
        {"tookyoo", "JE:とうきょう【東京】", Match::romaji, {}},
        {"tōkyō", "JE:とうきょう【東京】", Match::romaji, {}},
        {"tôkyô", "JE:とうきょう【東京】", Match::romaji, {}},
        {"konnichiha", "JE:こんにちは", Match::romaji, {}},
        {"konnnichiha", "JE:こんにちは", Match::romaji, {}},
        {"kitte", "JE:きって【切手】", Match::romaji, {}},
        {"wain", "JE:ワイン", Match::romaji, {}},
        {"konpyu-ta-", "JE:コンピューター", Match::romaji, {}},
        {"kami", "JE:かみ【髪】", Match::romaji, {"JE:かみ【紙】", "JE:かみ【神】"}},  // MeCab: 髪 most common
        // English words: the keyword index
        {"dog", "EJ:dog", Match::exact, {"JE:いぬ【犬】", "EJ:dogma", "JE:いぬかき【犬掻き】"}},
        {"eat", "EJ:eat", Match::exact, {"JE:たべる【食べる】"}},
        {"hound", "JE:いぬ【犬】", Match::keyword, {}},
        {"dog paddle", "JE:いぬかき【犬掻き】", Match::keyword, {}},
        {"expensive", "JE:たかい【高い】", Match::keyword, {}},
        {"tokyo", "JE:とうきょう【東京】", Match::keyword, {}},
        // patterns
        {"app*", "EJ:apple", Match::prefix, {"EJ:apple pie", "EJ:applesauce"}},
        {"*ness", "EJ:kindness", Match::endword, {"EJ:sadness"}},
        {"*apple", "EJ:apple", Match::endword, {"EJ:pineapple"}},
    };
    for (const Case &c : cases) {
        const auto hits = run(c.query);
        // Stops the test here, because the next checks read hits[0].
        ASSERT_FALSE(hits.empty()) << c.query;
        EXPECT_EQ(name_of(hits[0]), c.first) << c.query << list(hits);
        EXPECT_EQ(hits[0].match, c.match) << c.query << list(hits);
        for (const char *want : c.top5) {
            // The range ends at the list's own size when there are fewer than five hits. The order
            // within the five is not checked.
            const auto end = hits.begin() + std::min<std::ptrdiff_t>(5, std::ptrdiff_t(hits.size()));
            EXPECT_TRUE(std::any_of(hits.begin(), end, [&](const auto &h) { return name_of(h) == want; }))
                << c.query << ": " << want << " not in the first five" << list(hits);
        }
        // Ranks count from 1 without gaps and follow the order of the list.
        for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].rank, int(i) + 1);
    }
}

// Only JE is searched, since the exact headword apple in EJ would otherwise come first and hide
// the order among the keyword hits.
TEST_F(LookupTest, KeywordHitsRankByWhereTheWordStandsThenLength) {
    // りんご's whole gloss is "apple"; アップル's first gloss is too but its
    // entry is longer; パイ names apples only in a later sentence.
    const auto hits = run("apple", {{&book, 1, "JE"}}, lookup);
    ASSERT_GE(hits.size(), 3u) << list(hits);
    EXPECT_EQ(name_of(hits[0]), "JE:りんご【林檎】") << list(hits);
    EXPECT_EQ(name_of(hits[1]), "JE:アップル") << list(hits);
    EXPECT_EQ(name_of(hits[2]), "JE:パイ") << list(hits);
    EXPECT_EQ(hits[0].reason, "keyword: apple");
}

// The reason shows the path from the typed form to the key that was found, with the inflection in
// brackets when there is one. The preview is taken from the body without the heading.
TEST_F(LookupTest, ReasonsAndPreviewsSayWhyAndWhat) {
    auto hits = run("食べた");
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].reason, "食べた → 食べる (past)");
    EXPECT_EQ(hits[0].preview, "(動一) eat; have a meal");
    EXPECT_EQ(run("食べませんでした")[0].reason, "食べませんでした → 食べる (polite negative past)");
    EXPECT_EQ(run("inu")[0].reason, "inu → いぬ");
    EXPECT_EQ(run("hound")[0].reason, "keyword: hound");
    EXPECT_EQ(run("犬")[0].reason, "exact: 犬");

    // Options can be changed between runs of the same object and apply from the next run.
    lookup.options().preview_length = 10;
    hits = run("パイ");
    ASSERT_FALSE(hits.empty());
    // Ten characters, not bytes, are kept: "(名) " is four, "pie." four more, then a blank for the
    // newline and the "A". The ellipsis is added on top of the ten.
    EXPECT_EQ(hits[0].preview, "(名) pie. A…");
    EXPECT_EQ(hits[0].book, &book);
    EXPECT_EQ(hits[0].subbook, 1);
    // A length of zero gives an empty preview, without even the ellipsis.
    lookup.options().preview_length = 0;
    EXPECT_EQ(run("パイ")[0].preview, "");
}

TEST_F(LookupTest, ExactHeadwordsRankAbovePrefixMatches) {
    for (const char *query : {"いぬ", "犬", "apple", "dog", "かみ"}) {
        const auto hits = run(query);
        bool prefix_seen = false;
        // One pass is enough: after the first prefix, keyword or end-word hit, any hit of another
        // kind is out of place. Those three kinds count as one lower group here, and their order
        // among themselves is left open.
        for (const auto &h : hits) {
            if (h.match == Match::prefix || h.match == Match::keyword || h.match == Match::endword) prefix_seen = true;
            else EXPECT_FALSE(prefix_seen) << query << ": an exact hit below a prefix hit" << list(hits);
        }
        EXPECT_EQ(hits[0].match, Match::exact) << query;
    }
}

TEST_F(LookupTest, HiraganaKatakanaAndHalfWidthGiveTheSameFirstHit) {
    for (const auto &forms : std::vector<std::vector<const char *>>{
             {"いぬ", "イヌ", "ｲﾇ"}, {"こんぴゅーたー", "コンピューター", "ｺﾝﾋﾟｭｰﾀｰ"}, {"わいん", "ワイン", "ﾜｲﾝ"}}) {
        // The first form sets the reference. Only the heading is compared, because the kind of
        // match differs between the forms: いぬ is exact and イヌ is folded.
        const std::string first = name_of(run(forms[0])[0]);
        for (const char *f : forms) EXPECT_EQ(name_of(run(f)[0]), first) << f;
    }
}

TEST_F(LookupTest, AnUnrelatedSubbookDoesNotChangeTheOthersOrder) {
    for (const char *query : {"dog", "いぬ", "apple", "kami", "食べた", "*ness"}) {
        const auto alone = run(query);
        auto sources = both();
        // Placed between the two others, so that JE moves from the second to the third source. An
        // order that leaned on a source's place in the list would show up here.
        sources.insert(sources.begin() + 1, {&book, 2, "OTHER"});
        const auto with = run(query, sources, lookup);
        std::vector<std::string> a, b;
        for (const auto &h : alone) a.push_back(name_of(h));
        for (const auto &h : with)
            if (h.subbook != 2) b.push_back(name_of(h));
        // Whole lists are compared, so a hit that is lost, added or moved fails the test.
        EXPECT_EQ(a, b) << query;
    }
}

TEST_F(LookupTest, HomophonesRankByCommonness) {
    // Without a frequency list: MeCab's word cost of the kanji headword.
    auto hits = run("かみ");
    // No other key in the two subbooks begins with かみ, so the three homophones are the complete
    // result.
    ASSERT_EQ(hits.size(), 3u) << list(hits);
    std::vector<int> costs;
    for (const auto &h : hits) {
        // The bracket 【 and each of these kanji take three bytes in UTF-8. In かみ【紙】 the bracket is
        // at byte 6, so the three bytes from 9 on are 紙. This works only for headwords of a single
        // kanji.
        const std::string kanji = h.heading_text.substr(h.heading_text.find("【") + 3, 3);
        costs.push_back(vorn_lookup::classify_term(kanji).cost);
    }
    // A lower cost means a more common word; equal costs are accepted in either order.
    EXPECT_TRUE(std::is_sorted(costs.begin(), costs.end())) << list(hits);
    // A frequency list overrides it.
    TempDir tmp;
    // The third line has no tab and number and is skipped without failing the load, so the result
    // is 3 for four lines.
    write_file(tmp.path + "/freq", "髪\t1\n紙\t2\nnot a line\n神\t3\n");
    std::string error;
    ASSERT_EQ(lookup.load_frequency_list(tmp.path + "/freq", &error), 3) << error;
    hits = run("かみ");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].heading_text, "かみ【髪】");
    EXPECT_EQ(hits[1].heading_text, "かみ【紙】");
    EXPECT_EQ(hits[2].heading_text, "かみ【神】");
    // A file that cannot be read is reported as -1, which sets it apart from a count of entries.
    EXPECT_EQ(lookup.load_frequency_list(tmp.path + "/missing", &error), -1);
}

TEST_F(LookupTest, AnEntryReachedBySeveralKeysAppearsOnceWithItsBestReason) {
    // いぬ【犬】 is an exact hit of いぬ, and its key いぬ also begins with いぬ.
    const auto hits = run("いぬ");
    int seen = 0;
    for (const auto &h : hits)
        if (name_of(h) == "JE:いぬ【犬】") {
            ++seen;
            EXPECT_EQ(h.match, Match::exact);
        }
    // Hits are merged by entry, not by key, and the better kind of match is the one kept.
    EXPECT_EQ(seen, 1) << list(hits);
}

TEST_F(LookupTest, TheLimitCutsTheList) {
    lookup.options().limit = 2;
    // At least three entries have a key beginning with いぬ, so a limit of two really cuts
    // something.
    EXPECT_EQ(run("いぬ").size(), 2u);
    // Zero means no hits at all, not an unlimited list.
    lookup.options().limit = 0;
    EXPECT_TRUE(run("いぬ").empty());
}

TEST_F(LookupTest, BadQueriesGiveAnErrorOrNoHitsNeverACrash) {
    std::string two_hundred_words;
    for (int i = 0; i < 200; ++i) two_hundred_words += "word ";
    // The flag separates queries that are refused from those that are valid but find nothing.
    // Blank text, a lone asterisk, broken UTF-8 and overlong input are refused, while punctuation,
    // a*b and 200 words (1000 bytes) run normally. Replacing three x by 犬 keeps that query at 3000
    // bytes, so it tests the length with a multibyte character in it.
    const struct {
        std::string query;
        bool error;
    } cases[] = {
        {"", true},
        {"   \t  ", true},
        {std::string(10000, 'a'), true},
        {std::string(3000, 'x').replace(0, 3, "犬"), true},
        {"\xff\xfe", true},
        {"いぬ\x80", true},
        {"\xed\xa0\x80", true},  // a surrogate
        {"\x01\x02\x1b", true},
        {"!!!", false},
        {"、。・", false},
        {"*", true},
        {"**", true},
        {two_hundred_words, false},
        {"a*b", false},
        {"\xe3\x80\x80", true},  // an ideographic space
    };
    for (const auto &c : cases) {
        std::vector<vorn_lookup::Hit> hits;
        std::string error;
        // Called directly, since the fixture's run expects success.
        const int result = lookup.run(c.query, both(), hits, &error);
        if (c.error) {
            EXPECT_EQ(result, -1) << c.query.substr(0, 40);
            EXPECT_FALSE(error.empty());
        } else {
            EXPECT_EQ(result, 0) << c.query.substr(0, 40) << ": " << error;
        }
        // Holds for both groups: a refused query must not leave hits behind either.
        EXPECT_TRUE(hits.empty()) << c.query.substr(0, 40) << list(hits);
    }
    // Control characters inside a query are blanks.
    EXPECT_EQ(name_of(run("\tdog\n")[0]), "EJ:dog");
    // Books that are not bound, or subbooks that do not exist, give nothing.
    Book unbound;
    vorn_initialize(&unbound);
    // An unusable source, even a null book, is passed over and the run still succeeds, as the
    // fixture's run checks for 0.
    EXPECT_TRUE(run("dog", {{&unbound, 0, "x"}, {&book, 7, "y"}, {nullptr, 0, "z"}}, lookup).empty());
}

TEST_F(LookupTest, WithoutMecabsDictionaryLookupWorksAndSaysWhyOnce) {
    std::vector<std::string> notices;
    vorn_lookup::Options options;
    options.mecab_dicdir = dir->path + "/no-such-dictionary";
    // Notices are collected instead of printed, so that they can be counted after several runs.
    options.warn = [&](const std::string &why) { notices.push_back(why); };
    // A separate object, because the dictionary directory is given at construction.
    vorn_lookup::Lookup plain(options);
    auto hits = run("いぬ", both(), plain);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(name_of(hits[0]), "JE:いぬ【犬】");
    hits = run("かみ", both(), plain);
    // Only the number is checked, as the word costs that order the homophones come from the
    // dictionary that is absent here.
    EXPECT_EQ(hits.size(), 3u);
    // Analysis is what is missing: an inflected form finds no dictionary form.
    hits = run("食べた", both(), plain);
    for (const auto &h : hits) EXPECT_NE(h.match, Match::inflected);
    run("行った", both(), plain);
    // Four runs on one object give a single notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("no-such-dictionary"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("without analysis"), std::string::npos) << notices[0];
}

#ifdef VORN_VQUERY
// Runs the command-line program with a home directory of its own, so that a user's settings cannot
// change the output, and with a fixed UTF-8 locale. Extra environment entries are appended after
// these.
ProcessResult vquery(const std::vector<std::string> &args, const std::string &input = "",
                     const std::vector<std::string> &env = {}) {
    // Shared by all calls and kept until the test program ends.
    static TempDir home;
    std::vector<std::string> argv = {VORN_VQUERY, "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = {"HOME=" + home.path, "VORN_UTF8=1", "LC_ALL=C.UTF-8", "TERM=dumb",
                                            "PAGER="};
    environment.insert(environment.end(), env.begin(), env.end());
    return run_process(argv, input, environment);
}

TEST_F(LookupTest, VqueryWithoutMecabsDictionaryStillLooksUpAndSaysWhyOnce) {
    const ProcessResult r =
        vquery({"-w", "食べた", "-w", "行った", "-w", "いぬ", "-s", "JE", dir->path}, "",
               {"VORN_MECAB_DICDIR=" + dir->path + "/missing"});
    // One word found is enough for success, although the other two are not.
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests how the
    // output begins.
    EXPECT_EQ(r.out.rfind("いぬ【犬】\n", 0), 0u) << r.out;
    const std::string why = std::string(VORN_VQUERY) + ": MeCab dictionary " + dir->path +
                            "/missing is missing; looking up without analysis\n";
    // The complete error output is compared, so a second notice for the next word would fail the
    // test.
    EXPECT_EQ(r.err, why + std::string(VORN_VQUERY) + ": 食べた: not found\n" + std::string(VORN_VQUERY) +
                         ": 行った: not found\n");
}

// A heading is printed twice, once for the hit and once as the first line of the entry's text. For
// *ness the end-word order puts sadness first, because words are compared from their ends and
// ssendas sorts before ssendnik; the ranked look-up puts kindness first.
TEST_F(LookupTest, VqueryWordPrintsTheEntriesOfTheBestMatch) {
    // Through the layer by default: the dictionary form of an inflected verb.
    ProcessResult r = vquery({"-w", "食べた", dir->path});
    EXPECT_EQ(r.out, "たべる【食べる】\nたべる【食べる】\n(動一) eat; have a meal\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Exact hits of every subbook, as the exact method prints them.
    r = vquery({"-w", "dog", dir->path});
    EXPECT_EQ(r.out, "dog\ndog\n(名) 犬\n");
    // A pattern keeps its meaning and order (the end-word index's); a method
    // chosen keeps its own.
    EXPECT_EQ(vquery({"-w", "*ness", "-s", "EJ", dir->path}).out,
              "sadness\nsadness\n(名) 悲しみ\n\nkindness\nkindness\n(名) 親切\n");
    // The exact method does no analysis, so the inflected form finds nothing and the status is 1.
    r = vquery({"-m", "exact", "-w", "食べた", dir->path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(VORN_VQUERY) + ": 食べた: not found\n");
    r = vquery({"-m", "lookup", "-w", "zzzzqx", dir->path});
    EXPECT_EQ(r.status, 1);
    r = vquery({"-w", "   ", dir->path});
    // A blank word is a bad query and gives status 2, unlike a word that is merely not found.
    EXPECT_EQ(r.status, 2);
}

// The list puts 髪 last, while the word costs alone would put it first, so the expected order can
// only come from the file.
TEST_F(LookupTest, VqueryRanksByTheFrequencyListItIsGiven) {
    TempDir tmp;
    write_file(tmp.path + "/freq", "神\t1\n紙\t2\n髪\t3\n");
    const ProcessResult r = vquery({"-e", "set frequency-list " + tmp.path + "/freq", "-w", "かみ", "-s", "JE", dir->path});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t god = r.out.find("(名) god"), paper = r.out.find("(名) paper"), hair = r.out.find("(名) hair");
    // Only this position needs the check: a missing text gives the largest possible value, which
    // the comparisons below would accept for hair but not for the other two.
    ASSERT_NE(hair, std::string::npos) << r.out;
    EXPECT_LT(god, paper);
    EXPECT_LT(paper, hair);
}

TEST_F(LookupTest, VqueryJsonCarriesRankMatchReasonAndPreview) {
    const ProcessResult r = vquery({"--json", "-w", "inu", "-s", "JE", dir->path});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the first line is parsed, since further hits may follow it.
    const auto j = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(j["heading"], "いぬ【犬】");
    EXPECT_EQ(j["rank"], 1);
    EXPECT_EQ(j["match"], "romaji");
    EXPECT_EQ(j["reason"], "inu → いぬ");
    EXPECT_EQ(j["preview"], "(名) dog; hound");
    EXPECT_EQ(j["word"], "inu");
}

TEST_F(LookupTest, VqueryLookupCommandListsRankedHitsForContent) {
    // The select command counts from 1, so 2 is JE. The later search replaces the ranked list, and
    // content 1 then refers to the new hits.
    const ProcessResult r = vquery({dir->path}, "select 2\nlookup いぬ\ncontent 2\nsearch いぬ\ncontent 1\n");
    EXPECT_NE(r.out.find(" 1. "), std::string::npos) << r.out;
    const std::size_t first = r.out.find("いぬ【犬】\t(exact: いぬ)\n    (名) dog; hound\n");
    const std::size_t second = r.out.find(" 2. ");
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_LT(first, second);
    // content 2 shows the second hit listed; after a search, its own.
    const std::string listed = r.out.substr(second, r.out.find('\n', second) - second);
    // The heading stands between the first and the last tab of the listed line. Reading it from
    // the output keeps the test independent of which entry is ranked second.
    const std::string heading = listed.substr(listed.find('\t') + 1, listed.rfind('\t') - listed.find('\t') - 1);
    // The newlines on both sides keep the listing itself from matching, because there the heading
    // stands between tabs.
    const std::size_t shown = r.out.find("\n" + heading + "\n", second);
    EXPECT_NE(shown, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("いぬ【犬】\n(名) dog; hound\n", shown), std::string::npos) << r.out;
}
#endif

TEST(ClassifyTerm, GivesTheDeinflectionClassesAndTheWordCost) {
    const struct {
        const char *term;
        const char *rule;
    } cases[] = {
        {"食べる", "v1"}, {"見る", "v1"}, {"行く", "v5"}, {"飲む", "v5"}, {"勉強", "vs"},
        {"来る", "vk"},   {"高い", "adj-i"}, {"犬", ""},  {"食べ", ""},
    };
    for (const auto &c : cases) {
        const vorn_lookup::TermClass t = vorn_lookup::classify_term(c.term);
        // Both sides are padded with blanks so that a rule matches only as a whole word of the
        // list. Further rules are allowed beside the expected one, but a term expected to have
        // none must give an empty list.
        if (*c.rule) EXPECT_NE((" " + t.rules + " ").find(std::string(" ") + c.rule + " "), std::string::npos)
            << c.term << ": " << t.rules;
        else EXPECT_EQ(t.rules, "") << c.term;
    }
    // INT_MAX stands for a term without a cost, so any smaller value shows that the word is known.
    EXPECT_LT(vorn_lookup::classify_term("犬").cost, INT_MAX);
    EXPECT_EQ(vorn_lookup::classify_term("食べた").cost, INT_MAX);  // two words
    EXPECT_EQ(vorn_lookup::classify_term("").cost, INT_MAX);
    EXPECT_EQ(vorn_lookup::classify_term("\xff\xfe").rules, "");
}

TEST(ClassifyTerm, GivesTheSameAnswersFromSeveralThreads) {
    const char *const terms[] = {"食べる", "行く", "勉強", "高い", "犬", "xyzzy"};
    std::vector<vorn_lookup::TermClass> expected;
    for (const char *t : terms) expected.push_back(vorn_lookup::classify_term(t));
    // Each thread counts in a slot of its own, so no lock is needed, and the slots are read only
    // after all threads are joined.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // Six terms in 50 rounds on four threads make 1200 calls that overlap.
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < std::size(terms); ++i) {
                    const auto t = vorn_lookup::classify_term(terms[i]);
                    if (t.rules != expected[i].rules || t.cost != expected[i].cost) ++mismatches[std::size_t(k)];
                }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(AnalyseQuery, ListsTheFormsAQueryIsTriedIn) {
    vorn_lookup::Analysis a;
    std::string error;
    ASSERT_EQ(vorn_lookup::analyse_query("食べた", a, &error), 0);
    EXPECT_FALSE(a.latin);
    EXPECT_TRUE(std::any_of(a.candidates.begin(), a.candidates.end(), [](const auto &c) {
        return c.word == "食べる" && c.match == Match::inflected;
    }));
    // The same Analysis object is used again, so the earlier query's words must be gone. The outer
    // blanks are dropped but case and accents stay in the word; the circumflex is read as a long
    // vowel, so tô gives とう and kyô gives きょう.
    ASSERT_EQ(vorn_lookup::analyse_query("  Tôkyô  ", a, &error), 0);
    EXPECT_TRUE(a.latin);
    EXPECT_EQ(a.words, std::vector<std::string>{"Tôkyô"});
    EXPECT_TRUE(std::any_of(a.candidates.begin(), a.candidates.end(), [](const auto &c) {
        return c.word == "とうきょう" && c.match == Match::romaji;
    }));
    ASSERT_EQ(vorn_lookup::analyse_query("ca*", a, &error), 0);
    EXPECT_TRUE(a.pattern);
    EXPECT_EQ(vorn_lookup::analyse_query("", a, &error), -1);
    EXPECT_EQ(error, "empty query");
}

}  // namespace
