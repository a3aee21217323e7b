// vserve: the request handlers in process on the sample book, and the
// server as a whole process on a loopback port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "book_writer.h"
#include "fulltext.h"
#include "index_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "media_writer.h"
#include "process.h"
#include "render.h"
#include "request_head.h"
#include "routes.h"
#include "server.h"
#include "text.h"

using nlohmann::json;

namespace {

// The lambda behind the static runs on the first call only, so the tests that use it share one
// open library. It is never closed or deleted and lives until the process ends. A test that
// changes it, as the full-text one does, has to put it back before it returns. If the book does
// not open, the failure is recorded in the test that called first, and the library is returned all
// the same.
vserve::Library &sample_library() {
    static vserve::Library *library = [] {
        auto *l = new vserve::Library;
        vserve::use_utf8_output();
        std::string message;
        // The appendix is looked for beside the sample book, under the same path with "-appendix"
        // added. The tests with a library of their own pass an empty appendix path instead.
        if (!vserve::open_book(*l, VORN_SAMPLE_BOOK, std::string(VORN_SAMPLE_BOOK) + "-appendix", &message))
            ADD_FAILURE() << message;
        return l;
    }();
    return *library;
}

// Calls the request handler directly: no socket, no HTTP parsing and no header checks take part,
// so a test sees the handler's own status and body. The parameters are a multimap because a query
// may name one twice, which some tests rely on being refused. They are taken as already decoded.
vserve::Response get(const std::string &path, std::multimap<std::string, std::string> params = {},
                     const std::string &method = "GET") {
    vserve::Request request{method, path, std::move(params)};
    return vserve::handle_request(sample_library(), request);
}

// For requests that must succeed. The two checks do not stop the helper, so an answer in plain
// text gets as far as json::parse, which throws, and GoogleTest reports the exception as a failure
// of the calling test. The response body is printed by the status check before that happens.
json get_json(const std::string &path, std::multimap<std::string, std::string> params) {
    vserve::Response response = get(path, std::move(params));
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.content_type, "application/json");
    return json::parse(response.body);
}

TEST(Vserve, BooksListsTheSubbooksAndTheirMethods) {
    json books = get_json("/api/books", {});
    ASSERT_EQ(books["books"].size(), 1u);
    // A reference into `books`, which therefore has to stay alive and unchanged while it is used.
    // Index 0 for both book and subbook is right because the sample library holds one of each.
    const json &subbook = books["books"][0]["subbooks"][0];
    EXPECT_EQ(subbook["directory"], "SAMPLE");
    EXPECT_EQ(subbook["title"], "サンプル英和和英辞典");
    EXPECT_EQ(subbook["methods"], json({"prefix", "exact", "endword"}));
    EXPECT_TRUE(subbook["menu"]);
    EXPECT_TRUE(subbook["copyright"]);
}

// Each case names a method, the words and the full list of headings expected, so a hit too many
// fails as surely as one missing. The two "app" cases differ in the method alone: the prefix
// search finds apple, the exact one nothing. An empty list stands for a search that succeeds and
// finds nothing, since get_json insists on status 200.
TEST(Vserve, SearchFindsHeadingsByEveryMethod) {
    struct Case {
        const char *method, *words;
        std::vector<std::string> headings;
    } cases[] = {
        {"prefix", "app", {"apple"}},
        {"exact", "app", {}},
        {"exact", "apple", {"apple"}},
        {"endword", "erry", {"cherry", "strawberry"}},
        {"prefix", "りんご", {"りんご【林檎】"}},
        {"prefix", "zzz", {}},
    };
    for (const Case &c : cases) {
        json result = get_json("/api/search", {{"m", c.method}, {"q", c.words}});
        std::vector<std::string> headings;
        for (const json &group : result["results"])
            for (const json &hit : group["hits"]) headings.push_back(hit["heading"]);
        // Hits are gathered from all groups and sorted, so the order in which the server lists
        // them does not matter here. The expected lists must be written in byte order for the same
        // reason: cherry before strawberry.
        std::sort(headings.begin(), headings.end());
        EXPECT_EQ(headings, c.headings) << c.method << " " << c.words;
    }
}

// Sends words without a method and checks the best hit: its heading, rank 1, the kind of match and
// the reason shown to the reader. The three cases reach their entry in different ways: as typed,
// from romaji turned into kana, and from full-width capitals, which still count as an exact match
// while the reason repeats them as typed.
TEST(Vserve, LookupIsTheDefaultMethodAndSaysWhy) {
    const struct {
        const char *words, *heading, *match, *reason;
    } cases[] = {
        {"apple", "apple", "exact", "exact: apple"},
        {"ringo", "りんご【林檎】", "romaji", "ringo → りんご"},
        {"ＡＰＰＬＥ", "apple", "exact", "exact: ＡＰＰＬＥ"},
    };
    for (const auto &c : cases) {
        json result = get_json("/api/search", {{"q", c.words}});
        EXPECT_EQ(result["method"], "lookup");
        ASSERT_FALSE(result["results"].empty()) << c.words;
        const json &hit = result["results"][0]["hits"][0];
        EXPECT_EQ(hit["heading"], c.heading) << c.words;
        EXPECT_EQ(hit["rank"], 1) << c.words;
        EXPECT_EQ(hit["match"], c.match) << c.words;
        EXPECT_EQ(hit["reason"], c.reason) << c.words;
        EXPECT_FALSE(hit["preview"].get<std::string>().empty()) << c.words;
        // Compares the whole answer, not just the first hit: naming the method must give the same
        // JSON as leaving it out, including the "method" field checked above.
        EXPECT_EQ(get_json("/api/search", {{"q", c.words}, {"m", "lookup"}}), result);
    }
    // The other methods keep their plain hits.
    EXPECT_FALSE(get_json("/api/search", {{"q", "apple"}, {"m", "exact"}})["results"][0]["hits"][0].contains("rank"));
    // The results page shows each hit's preview and reason, and offers the method.
    vserve::Response page = get("/", {{"q", "apple"}});
    EXPECT_NE(page.body.find("<div class=\"reason\">exact: apple</div>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<div class=\"preview\">"), std::string::npos);
    EXPECT_NE(page.body.find("<option value=\"lookup\" selected>"), std::string::npos);
    // Words made of blanks alone are not an error: the answer has status 200, which get_json
    // checks, and an empty list of results.
    EXPECT_TRUE(get_json("/api/search", {{"q", "   "}})["results"].empty());
}

// Takes the full list first and uses it as the measure for a window of it, so the test needs no
// fixed positions from the book. `first` counts from 0: first=1 with count=2 must give every[1]
// and every[2].
TEST(Vserve, SearchPagesThroughHitsWithFirstAndCount) {
    json all = get_json("/api/search", {{"q", "s"}, {"count", "100"}});
    std::vector<std::string> every;
    for (const json &hit : all["results"][0]["hits"]) every.push_back(hit["position"]);
    // Four hits are the least that make the last check meaningful: the window covers numbers 1 and
    // 2, and number 3 must remain for "more" to be true.
    ASSERT_GE(every.size(), 4u);
    json page = get_json("/api/search", {{"q", "s"}, {"first", "1"}, {"count", "2"}});
    const json &hits = page["results"][0]["hits"];
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["position"], every[1]);
    EXPECT_EQ(hits[1]["position"], every[2]);
    EXPECT_TRUE(page["results"][0]["more"]);
}

// Follows the path a browser takes: the search gives a position, the position gives the entry's
// HTML, and the HTML gives the address of an image, which is then fetched. No position or
// character code is written into the test, so the sample book may be laid out anew without
// changing it.
TEST(Vserve, EntryHtmlLinksReferencesAndShowsExternalCharacters) {
    json hit = get_json("/api/search", {{"m", "exact"}, {"q", "sun"}})["results"][0]["hits"][0];
    json entry = get_json("/api/entry", {{"b", "0"}, {"s", "0"}, {"p", hit["position"]}});
    std::string html = entry["html"];
    EXPECT_NE(html.find("太陽"), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"/entry?b=0&amp;s=0&amp;p="), std::string::npos) << html;
    // The ampersands are searched for as "&amp;" because this is an attribute value inside HTML.
    // The z that ends the pattern is already the first letter of the character's code.
    auto image = html.find("src=\"/media/gaiji?b=0&amp;s=0&amp;c=z");
    ASSERT_NE(image, std::string::npos) << html;
    // The image it names is a GIF.
    std::string code = html.substr(image + 36, 5);
    vserve::Response gif = get("/media/gaiji", {{"b", "0"}, {"s", "0"}, {"c", code}});
    EXPECT_EQ(gif.status, 200) << code;
    EXPECT_EQ(gif.content_type, "image/gif");
    EXPECT_EQ(gif.body.substr(0, 6), "GIF89a");
}

// A streamed answer read out in small pieces, as the server sends it.
std::string drain(const vserve::Response &response) {
    // The number of bytes gathered so far is also the offset asked for next, so the pieces join
    // without gap or overlap. A stream that returns zero or a negative number ends the loop early.
    // The caller's comparison then fails on a short string, and the test does not spin for ever.
    std::string bytes;
    char piece[1000];
    while (long(bytes.size()) < response.stream_length) {
        long got = response.stream(long(bytes.size()), piece, sizeof piece);
        if (got <= 0) break;
        bytes.append(piece, std::size_t(got));
    }
    return bytes;
}

// Fetches the media through the links found in the entry's HTML, so the links and the handlers are
// tested as a pair. The expected bytes are generated again with the functions of media_writer.h.
// Their arguments have to be the ones the sample book was made with, or the comparison fails.
TEST(Vserve, PicturesAndSoundsAreStreamedByteForByte) {
    json hit = get_json("/api/search", {{"m", "exact"}, {"q", "bell"}})["results"][0]["hits"][0];
    std::string html = get_json("/api/entry", {{"b", "0"}, {"s", "0"}, {"p", hit["position"]}})["html"];
    // Turns a link in the HTML back into parameters for get(). The search begins with the quote
    // that opens the attribute, so at + 1 is the start of the address and the next quote its end.
    // The part after '?' is then cut at each "&amp;" and every piece at its first '='. Percent
    // escapes are not decoded.
    auto query_of = [&](const std::string &route) {
        auto at = html.find("\"" + route + "?");
        EXPECT_NE(at, std::string::npos) << route << " in " << html;
        std::string url = html.substr(at + 1, html.find('"', at + 1) - at - 1);
        std::multimap<std::string, std::string> params;
        std::string query = url.substr(url.find('?') + 1);
        for (std::size_t from = 0; from < query.size();) {
            std::size_t amp = query.find("&amp;", from);
            std::string pair = query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
            params.emplace(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
            // Steps over the five characters of "&amp;"; after the last pair the position is set
            // to the length, which ends the loop.
            from = amp == std::string::npos ? query.size() : amp + 5;
        }
        return params;
    };
    vserve::Response picture = get("/media/picture", query_of("/media/picture"));
    EXPECT_EQ(picture.content_type, "image/jpeg");
    // drain() reads in pieces of 1000 bytes, so a file longer than that is put together from
    // several calls to the stream. Comparing it whole shows that the offsets between calls are
    // right.
    EXPECT_EQ(drain(picture), vorn_test::jpeg_file(64, 40, 3));
    auto sound_params = query_of("/media/sound");
    vserve::Response wave = get("/media/sound", sound_params);
    EXPECT_EQ(wave.content_type, "audio/wav");
    EXPECT_EQ(drain(wave), vorn_test::wave_file(8000, 1, 16, 4000));
    // A sound whose last byte comes before its first is no sound.
    auto backwards = sound_params;
    // Works on a copy, as the untouched parameters are needed for the next check. Both positions
    // stay well formed and only their order is wrong, hence 404 for something that is not there,
    // while the unknown kind "mp3" below is a bad request and gets 400.
    std::swap(backwards.find("f")->second, backwards.find("l")->second);
    EXPECT_EQ(get("/media/sound", backwards).status, 404);
    sound_params.find("k")->second = "mp3";
    EXPECT_EQ(get("/media/sound", sound_params).status, 400);
    EXPECT_EQ(get("/media/picture", {{"b", "0"}, {"s", "0"}, {"p", "2:1"}}).status, 404);
}

// Uses a library of its own because the map files have to be listed before the book is opened, and
// the shared library was opened without them. The same entry that shows an image in the shared
// library must show the character here and hold no link to /media/gaiji at all.
TEST(Vserve, AMapTurnsExternalCharactersIntoText) {
    vserve::use_utf8_output();
    vserve::Library library;
    library.map_files = {std::string(VORN_SOURCE_DIR) + "/samples/SAMPLE.map"};
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, VORN_SAMPLE_BOOK, "", &message)) << message;
    // The counterpart of get_json for the library of this test. It captures by reference, so it
    // must not be called after close_books.
    auto answer = [&](const std::string &path, std::multimap<std::string, std::string> params) {
        vserve::Response r = vserve::handle_request(library, vserve::Request{"GET", path, std::move(params)});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    };
    json books = answer("/api/books", {});
    EXPECT_EQ(books["books"][0]["subbooks"][0]["map_entries"], 8);
    json hit = answer("/api/search", {{"m", "exact"}, {"q", "sun"}})["results"][0]["hits"][0];
    std::string html = answer("/api/entry", {{"b", "0"}, {"s", "0"}, {"p", hit["position"]}})["html"];
    EXPECT_NE(html.find("☀"), std::string::npos) << html;
    EXPECT_EQ(html.find("/media/gaiji"), std::string::npos) << html;
    vserve::close_books(library);
}

TEST(Vserve, KeywordSearchFindsEntriesThatHoldEveryWord) {
    using namespace vorn_test;
    vserve::use_utf8_output();
    TempDir dir;
    TextFileBuilder file;
    // Appends an entry holding nothing but its heading and returns where it starts. append gives
    // the page the entry was placed on, and the entry begins at offset 0 of it.
    auto add = [&](const char *heading) {
        return Position{file.append(EntryText().text(heading).newline().end().bytes()), 0};
    };
    Position dog = add("犬"), cat = add("猫"), cow = add("牛");
    add_word_index(file, IndexEntry{0x90}, {{jis(euc("いぬ")), dog, dog, {}}});
    // The words overlap on purpose: ANIMAL belongs to all three entries, PET to two and the names
    // to one each. So "animal pet" must give two entries and "animal cow" one, and "dog cat" none,
    // although each of its words is found. They are stored in full-width capitals while the
    // queries are typed in plain lower case, so the folding of the query is needed for a hit too.
    add_keyword_index(file, IndexEntry{},
                      keyword_entries({{dog, dog, {full_width("DOG"), full_width("ANIMAL"), full_width("PET")}},
                                       {cat, cat, {full_width("CAT"), full_width("ANIMAL"), full_width("PET")}},
                                       {cow, cow, {full_width("COW"), full_width("ANIMAL")}}}));
    write_catalog(dir.path, VORN_DISC_EB, {{jis(euc("英和")), "ENG"}});
    write_book_file(dir.path, "ENG/START", file.build());
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, dir.path, "", &message)) << message;
    auto headings = [&](const std::string &words) {
        vserve::Response r = vserve::handle_request(library, vserve::Request{"GET", "/api/search", {{"m", "keyword"}, {"q", words}}});
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> list;
        const json answer = json::parse(r.body);
        for (const json &group : answer["results"])
            for (const json &hit : group["hits"]) list.push_back(hit["heading"]);
        // Sorted by bytes, so the expected lists follow the UTF-8 codes: 犬 (E7 8A AC) comes before
        // 猫 (E7 8C AB).
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(headings("dog"), std::vector<std::string>{"犬"});
    EXPECT_EQ(headings("animal　pet"), (std::vector<std::string>{"犬", "猫"}));  // an ideographic blank parts words too
    EXPECT_EQ(headings("animal cow"), std::vector<std::string>{"牛"});
    EXPECT_TRUE(headings("dog cat").empty());
    EXPECT_TRUE(headings("a b c d e f").empty());  // more than five words: no answer, not a failure
    vserve::close_books(library);
}

// Looks at the HTML as the server sends it, where nothing has run yet: the form must submit to "/"
// with GET, and the hits must already be links in the page. The script is only checked to be
// there, with its type.
TEST(Vserve, PagesWorkWithoutScript) {
    vserve::Response page = get("/", {{"q", "cat"}});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<form id=\"search\" action=\"/\" method=\"get\""), std::string::npos);
    EXPECT_NE(page.body.find(">cat</a>"), std::string::npos) << page.body;
    vserve::Response menu = get("/menu", {{"b", "0"}, {"s", "0"}});
    EXPECT_EQ(menu.status, 200);
    EXPECT_NE(menu.body.find("apple"), std::string::npos);
    EXPECT_EQ(get("/copyright", {{"b", "0"}, {"s", "0"}}).status, 200);
    EXPECT_EQ(get("/static/app.js").content_type, "text/javascript; charset=utf-8");
}

// Tells two kinds of refusal apart. A value that is malformed or out of range gets 400; one that
// is well formed but names nothing gets 404. Positions are hexadecimal: 2:800 has an offset of
// 2048 and is refused as past the page, fffffffff needs 36 bits and is refused as a number, while
// fffff can be a page number and merely lies past the file.
TEST(Vserve, HostileRequestsGetAClientError) {
    std::string huge(100000, 'a');
    struct Case {
        const char *what;
        std::string path;
        std::multimap<std::string, std::string> params;
        int status;
    } cases[] = {
        {"unknown path", "/etc/passwd", {}, 404},
        {"dot-dot path", "/../../etc/passwd", {}, 404},
        {"dot-dot book", "/api/entry", {{"b", "../0"}, {"s", "0"}, {"p", "2:0"}}, 400},
        {"dot-dot position", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", "../../etc"}}, 400},
        {"dot-dot gaiji", "/media/gaiji", {{"b", "0"}, {"s", "0"}, {"c", "../zB"}}, 400},
        {"book past the list", "/api/entry", {{"b", "1"}, {"s", "0"}, {"p", "2:0"}}, 400},
        {"negative book", "/api/entry", {{"b", "-1"}, {"s", "0"}, {"p", "2:0"}}, 400},
        {"overflowing book", "/api/entry", {{"b", "99999999999999999999"}, {"s", "0"}, {"p", "2:0"}}, 400},
        {"subbook past the list", "/api/entry", {{"b", "0"}, {"s", "7"}, {"p", "2:0"}}, 400},
        {"page 0", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", "0:0"}}, 400},
        {"offset past the page", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", "2:800"}}, 400},
        {"overflowing page", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", "fffffffff:0"}}, 400},
        {"negative offset", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", "2:-1"}}, 400},
        {"position past the file", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", "fffff:0"}}, 404},
        {"unknown method", "/api/search", {{"q", "a"}, {"m", "sql"}}, 400},
        {"huge words", "/api/search", {{"q", huge}}, 400},
        {"invalid UTF-8", "/api/search", {{"q", "\xff\xfe"}}, 400},
        {"overlong UTF-8", "/api/search", {{"q", "\xc0\xaf"}}, 400},
        {"count too large", "/api/search", {{"q", "a"}, {"count", "1000000"}}, 400},
        {"count zero", "/api/search", {{"q", "a"}, {"count", "0"}}, 400},
        {"repeated parameter", "/api/search", {{"q", "a"}, {"q", "b"}}, 400},
        {"gaiji code not hex", "/media/gaiji", {{"b", "0"}, {"s", "0"}, {"c", "hZZZZ"}}, 400},
        {"gaiji that does not exist", "/media/gaiji", {{"b", "0"}, {"s", "0"}, {"c", "h2121"}}, 404},
    };
    for (const Case &c : cases) {
        vserve::Response response = get(c.path, c.params);
        EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
        // rfind with position 0 is a test for a prefix, so a charset after the type is accepted.
        // These errors are plain text under the /api paths as well, and whatever part of the
        // request they may repeat is not read as HTML.
        EXPECT_EQ(response.content_type.rfind("text/plain", 0), 0u) << c.what;
    }
    // A hundred different names, so that the refusal cannot come from the rule against repeating a
    // parameter, which has its own case above.
    std::multimap<std::string, std::string> many;
    for (int i = 0; i < 100; ++i) many.emplace("x" + std::to_string(i), "1");
    EXPECT_EQ(get("/api/search", many).status, 400);
    EXPECT_EQ(get("/", {}, "POST").status, 405);
    // And it still answers.
    EXPECT_EQ(get("/api/search", {{"q", "apple"}}).status, 200);
}

// Pins down how a target as it stands in the request line becomes a path and parameters. Percent
// escapes are decoded in both parts, but '+' means a blank only in the query: "/a%2Fb+c" becomes
// "/a/b+c". An empty pair between two '&' is dropped, "x" alone has an empty value, "=v" an empty
// name, and incomplete or invalid escapes stay as they are.
TEST(Vserve, RawTargetsAreDecodedAsTheServerDecodesThem) {
    using Params = std::multimap<std::string, std::string>;
    struct Case {
        const char *target;
        const char *path;
        Params params;
    } cases[] = {
        {"/api/search?q=app&m=prefix", "/api/search", {{"m", "prefix"}, {"q", "app"}}},
        {"/?q=a+b%20c", "/", {{"q", "a b c"}}},
        {"/a%2Fb+c", "/a/b+c", {}},
        {"/?q=%E3%82%8A&&x&=v&q=2", "/", {{"", "v"}, {"q", "\xE3\x82\x8A"}, {"q", "2"}, {"x", ""}}},
        {"/?q=%zz%4%", "/", {{"q", "%zz%4%"}}},
        {"/?q=%00", "/", {{"q", std::string(1, '\0')}}},
        {"/entry?", "/entry", {}},
    };
    for (const Case &c : cases) {
        vserve::Request request = vserve::parse_request("GET", c.target);
        EXPECT_EQ(request.path, c.path) << c.target;
        // Comparing multimaps also compares the order of equal names, and a multimap keeps those
        // in the order of insertion. With q given twice, the first value must therefore come
        // first. The case with %00 needs a string built with a length, since a literal would end
        // at the NUL.
        EXPECT_EQ(request.params, c.params) << c.target;
    }
    // A decoded target goes through the handlers like any other.
    EXPECT_EQ(vserve::handle_request(sample_library(), vserve::parse_request("GET", "/api/search?q=app")).status, 200);
    // The dots arrive escaped and are refused by the handler as a bad book number, so the check is
    // made on the decoded value.
    EXPECT_EQ(vserve::handle_request(sample_library(), vserve::parse_request("GET", "/api/entry?b=%2E%2E&s=0")).status,
              400);
}

// Exports the sample book with the real vexport program and searches the result, so the two
// programs are tested against each other. Each hit is checked by fetching the entry at its
// position and looking for the phrase there, which would show a position that belongs to another
// entry.
TEST(Vserve, FullTextSearchAnswersFromAnExportedDatabase) {
    vorn_test::TempDir dir;
    const std::string db = dir.path + "/sample.db";
    auto exported = vorn_test::run_process({VORN_VEXPORT, "-q", "--format", "sqlite", "-o", db, VORN_SAMPLE_BOOK});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::string message;
    ASSERT_TRUE(vserve::open_fulltext(sample_library(), db, &message)) << message;
    // Every hit is an entry whose text holds the phrase, at its right place.
    json result = get_json("/api/search", {{"m", "fulltext"}, {"q", "round fruit"}, {"count", "100"}});
    std::vector<std::string> headings;
    for (const json &group : result["results"])
        for (const json &hit : group["hits"]) {
            headings.push_back(hit["heading"]);
            json entry = get_json("/api/entry", {{"b", "0"}, {"s", "0"}, {"p", hit["position"]}});
            EXPECT_NE(std::string(entry["html"]).find("round fruit"), std::string::npos) << hit;
        }
    std::sort(headings.begin(), headings.end());
    // Byte order again: Latin letters first, then hiragana り (E3 82 8A), then katakana メ (E3 83
    // A1).
    EXPECT_EQ(headings, (std::vector<std::string>{"apple", "melon", "りんご【林檎】", "メロン"}));
    // Query syntax in the words is searched as text.
    EXPECT_TRUE(get_json("/api/search", {{"m", "fulltext"}, {"q", "\" OR fruit"}})["results"].empty());
    // The library is shared with other tests, so the database must be detached before this one
    // ends. The request after it shows what the method gives without a database: a client error,
    // not an empty list.
    vserve::close_fulltext(sample_library());
    EXPECT_EQ(get("/api/search", {{"m", "fulltext"}, {"q", "fruit"}}).status, 400);
}

// The server as a process, on a free loopback port.
struct Server {
    // -1 means there is no child to signal or wait for. port stays 0 until the server has
    // announced itself, so the tests take a port above 0 as the sign that it is running.
    pid_t pid = -1;
    int port = 0;
    // files: a descriptor limit for the server (0: as inherited); options
    // go before the books.
    explicit Server(const std::vector<std::string> &books, rlim_t files = 0,
                    const std::vector<std::string> &options = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            if (files != 0) {
                // Set in the child between fork and exec, so the test process keeps its own limit
                // while the server inherits this one. Soft and hard limit are the same value, so
                // an unprivileged server cannot raise it again.
                rlimit limit{files, files};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> args = {VORN_VSERVE, "--listen", "127.0.0.1:0"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), books.begin(), books.end());
            // The pointers refer to the characters inside args, so args may not change from here
            // until execv. The list must end with a null pointer.
            std::vector<char *> argv;
            for (auto &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves without running the test process's own
            // exit handlers or flushing its buffers a second time. The parent sees the pipe close
            // without a line, and port stays 0.
            _exit(127);
        }
        // The parent must give up its copy of the writing end. Otherwise a server that ends
        // without printing a line would not bring the pipe to its end, and fgets below would wait
        // for ever.
        close(out[1]);
        FILE *stream = fdopen(out[0], "r");
        char line[256];
        if (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr)
            std::sscanf(line, "vserve: listening on http://127.0.0.1:%d/", &port);
        if (stream != nullptr) std::fclose(stream);
    }
    // Returns the raw status of waitpid, to be taken apart with WIFEXITED and WEXITSTATUS, or -1
    // when there is nothing to stop. Signal 0 sends nothing, so stop(0) just waits for a server
    // that ends by itself. The wait has no limit; wait_exit is the bounded form. pid is cleared
    // because a reaped number may be given to another process.
    int stop(int signal_number = SIGTERM) {
        if (pid <= 0) return -1;
        kill(pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    // Ends a server left running when an assertion returned from the test early. After an ordinary
    // stop() the pid is -1 and this does nothing.
    ~Server() { stop(SIGKILL); }
};

// One server is taken through ordinary requests, HEAD, a refused method, an escaped dot-dot
// position and an over-long query, then asked to stop. An exit status of 0 after SIGTERM shows
// that the signal was handled, for a process killed by it would not count as exited.
TEST(VserveProcess, ServesOnLoopbackAndStopsCleanly) {
    Server server({VORN_SAMPLE_BOOK});
    ASSERT_GT(server.port, 0);
    httplib::Client client("127.0.0.1", server.port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    auto head = client.Head("/api/books");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    auto post = client.Post("/api/search");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    auto hostile = client.Get("/api/entry?b=0&s=0&p=%2e%2e%2f%2e%2e");
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->status, 400);
    std::string long_query = "/api/search?q=" + std::string(20000, 'a');
    auto too_long = client.Get(long_query.c_str());
    // Both outcomes are accepted: an error status, or a connection closed before the client had an
    // answer.
    EXPECT_TRUE(!too_long || too_long->status >= 400);
    // A new connection, since the over-long request may have cost the first client its own. It
    // shows that the server itself carries on.
    httplib::Client again("127.0.0.1", server.port);
    auto search = again.Get("/api/search?q=apple");
    ASSERT_TRUE(search);
    EXPECT_EQ(json::parse(search->body)["results"][0]["hits"][0]["heading"], "apple");
    int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A raw client connection to the server, for clients that misbehave.
struct RawClient {
    // -1 when the connection could not be made. The client owns the descriptor and closes it when
    // destroyed, which the tests use to hang up by clearing a vector of clients.
    int fd = -1;
    explicit RawClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With a receive time-out of 30 seconds, a server that does not answer makes a test fail
        // instead of hanging it. After that time recv returns -1, which the readers below treat as
        // the end and closed_by_server as "not closed".
        timeval timeout{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawClient() { if (fd >= 0) ::close(fd); }
    // True only when the kernel took the whole text in one call. MSG_NOSIGNAL matters because some
    // tests write to connections the server has closed: without it the SIGPIPE would end the test
    // process, with it the call simply fails.
    bool send_text(const std::string &text) { return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    // Reads up to limit bytes (or to the end).
    std::string receive(std::size_t limit) {
        std::string out;
        char buffer[65536];
        while (out.size() < limit) {
            // Never asks for more than is still wanted, so bytes beyond the limit stay in the
            // socket for the next call. The end of the stream, an error and the time-out all end
            // the loop, and what has come so far is returned.
            ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, limit - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, std::size_t(n));
        }
        return out;
    }
    // One answer: its head, and as many bytes of body as its Content-Length
    // says (none for a HEAD); empty when the connection ends first.
    std::string answer(bool head_only = false) {
        std::string out;
        char byte;
        // Read one byte at a time so that nothing after the blank line is taken from the socket.
        // The body, and a possible second answer behind it, are then still there for the next
        // read. The limit of 65536 bytes ends the loop if no blank line ever comes.
        while (out.size() < 65536 && out.find("\r\n\r\n") == std::string::npos) {
            if (::recv(fd, &byte, 1, 0) != 1) return "";
            out += byte;
        }
        // Stays 0 when the head has no Content-Length, and then no body is read. Otherwise the
        // number starts 16 characters further on, the length of "Content-Length: ".
        std::size_t length = 0;
        if (std::size_t at = out.find("Content-Length: "); at != std::string::npos && !head_only)
            length = std::size_t(std::atol(out.c_str() + at + 16));
        const std::string body = receive(length);
        // A body shorter than announced gives the empty string, as a missing answer does, so
        // status_of returns 0 for it and a truncated answer cannot pass for a whole one.
        return body.size() == length ? out + body : "";
    }
    // True when the server has closed the connection (within the receive time-out).
    bool closed_by_server() {
        char byte;
        // recv returns 0 only for an orderly close. A reset or the time-out gives -1 and an unread
        // byte gives 1, so both count as not closed; that byte is then gone from the stream.
        return ::recv(fd, &byte, 1, 0) == 0;
    }
};

// Reads one number from the process's status file under /proc. The name is matched at the start of
// a line, and one more character, the colon, is skipped before the number: "VmRSS:" followed by
// "1234 kB" gives 1234. Returns -1 when the file cannot be opened or has no such field.
long status_field(pid_t pid, const char *field) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atol(line + std::strlen(field) + 1);
    std::fclose(f);
    return value;
}

// Counts the entries of the process's descriptor directory under /proc. The directory is opened by
// the test, not by the server, so the count does not include the reading itself. The iterator
// throws when the process is gone.
long descriptors(pid_t pid) {
    long n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) (void)e, ++n;
    return n;
}

// Waits (at most 20 s) until the server holds at most the given number of descriptors.
long descriptors_settle(pid_t pid, long at_most) {
    long n = descriptors(pid);
    // 200 rounds of 100 ms make the 20 seconds. The server notices a closed connection a little
    // after the client has hung up, so a single count could be too early. The last count is
    // returned even if it is still too high, and the caller's comparison reports it.
    for (int i = 0; i < 200 && n > at_most; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        n = descriptors(pid);
    }
    return n;
}

// Waits (at most 20 s) for the process to end; its status, or -1.
int wait_exit(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the process is still running. Once it returns the
        // pid, the child has been reaped, and the caller must set Server::pid to -1 so that nobody
        // signals or waits for that number again.
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// A book whose one entry plays a WAVE sound of about 8 MB.
struct LargeSoundBook {
    vorn_test::TempDir dir;
    // Two million sample frames of two channels with 16 bits, four bytes a frame, are 8,000,000
    // bytes besides the header. That is meant to be far more than one write or the socket buffers
    // take, so a client can leave or stall in the middle. It is kept here for comparison with what
    // the server sends.
    std::string wave = vorn_test::wave_file(44100, 2, 16, 2000000);
    std::string url;
    LargeSoundBook() {
        vorn_test::TextFileBuilder file;
        const std::vector<vorn_test::SoundSpan> sounds = vorn_test::add_sound_area(file, {{VORN_MEDIA_WAVE, wave}});
        file.append(vorn_test::EntryText().sound_file_start(VORN_MEDIA_WAVE, sounds[0].first, sounds[0].last)
                        .text("音").sound_file_end().end().bytes());
        vorn_test::write_stored_text_book(dir.path, file.build(), vorn_test::TextStorage::plain);
        char query[128];
        // The sound is named by the positions of its first and last byte, each as page and offset
        // in hexadecimal, just where add_sound_area put it. Plain '&' is right here, as this goes
        // into a request line and not into HTML.
        std::snprintf(query, sizeof query, "/media/sound?b=0&s=0&k=wave&f=%x:%x&l=%x:%x", sounds[0].first.page,
                      sounds[0].first.offset, sounds[0].last.page, sounds[0].last.offset);
        url = query;
    }
};

TEST(VserveProcess, ClientsLeavingInTheMiddleOfALargeSoundCostNothing) {
    LargeSoundBook book;
    // One request thread: each thread's copy of the books opens the book's
    // files at its first request, which would count here as held.
    Server server({book.dir.path}, 0, {"--threads", "1"});
    ASSERT_GT(server.port, 0);
    httplib::Client client("127.0.0.1", server.port);
    auto whole = client.Get(book.url.c_str());
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    ASSERT_TRUE(whole->body == book.wave);
    // The measures are taken after one complete download, so the files the book needs are already
    // open and the memory for an ordinary answer is already in use. What is counted later is then
    // due to the clients that left.
    const long base_fds = descriptors(server.pid);
    const long base_rss = status_field(server.pid, "VmRSS");
    for (int i = 0; i < 40; ++i) {
        RawClient raw(server.port);
        ASSERT_TRUE(raw.send_text("GET " + book.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // Reads 100,000 to 400,000 bytes in turn, so the clients leave at different points of the
        // answer, all well before its end. The connection closes when `raw` goes out of scope at
        // the end of the round.
        EXPECT_EQ(raw.receive(std::size_t(100000) * (1 + i % 4)).size(), std::size_t(100000) * (1 + i % 4));
        if (i % 2) {  // half of them reset the connection
            // Lingering switched on with a time of 0 makes close() send a reset instead of an
            // orderly end, so the server meets both ways of losing a client.
            linger reset{1, 0};
            setsockopt(raw.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
    }
    // The server goes on answering, holds no more descriptors than before
    // and has not kept the sound in memory.
    auto books = client.Get("/api/books");
    ASSERT_TRUE(books);
    EXPECT_EQ(books->status, 200);
    EXPECT_LE(descriptors_settle(server.pid, base_fds), base_fds);
    // VmRSS is in KiB, so the limit is 32 MiB. Forty kept copies of the sound would be about 320
    // MB, and five would already be too many.
    EXPECT_LT(status_field(server.pid, "VmRSS") - base_rss, 32 * 1024) << "KiB grown";
    EXPECT_TRUE(client.Get(book.url.c_str())->body == book.wave);
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Hundreds of clients that send a request a byte now and then, or nothing,
// hold no worker: the others are answered meanwhile, and the slow ones are
// closed once their request has not arrived whole within the deadline.
TEST(VserveProcess, SlowClientsDoNotHoldTheServer) {
    Server server({VORN_SAMPLE_BOOK});
    ASSERT_GT(server.port, 0);
    // Counted before any request, while the book's file is still closed. After the first search
    // the server may hold one descriptor more, hence start_fds + 1 as the level to settle at.
    const long start_fds = descriptors(server.pid);
    {
        // The book's file is open once it has been read.
        httplib::Client first("127.0.0.1", server.port);
        // Without this the connection could stay open and be counted as a descriptor of the
        // server.
        first.set_keep_alive(false);
        ASSERT_TRUE(first.Get("/api/search?q=apple"));
    }
    const long base_rss = status_field(server.pid, "VmRSS");
    const long base_fds = descriptors_settle(server.pid, start_fds + 1);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.port));
        ASSERT_GE(slow.back()->fd, 0) << i;
        // Odd clients send a head that stops inside a header line, without the blank line that
        // would end it; even ones connect and say nothing. Both kinds must be closed in the end.
        if (i % 2) {
            ASSERT_TRUE(slow.back()->send_text("GET /api/books HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a"));
        }
    }
    httplib::Client client("127.0.0.1", server.port);
    // On every other round the unfinished clients get one more byte into their header line, so
    // they are active while the ordinary search has to be answered at once.
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0)
            for (std::size_t j = 1; j < slow.size(); j += 2) slow[j]->send_text("a");
        auto answer = client.Get("/api/search?q=apple");
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200);
    }
    // Shows that the slow clients were still connected during the twenty searches. Otherwise the
    // searches could have succeeded only because the slow ones had been closed before.
    EXPECT_GE(descriptors(server.pid), 300);
    EXPECT_LT(status_field(server.pid, "VmRSS") - base_rss, 64 * 1024) << "KiB grown";
    int closed = 0;
    // Each call blocks until the server closes that connection, at most for the receive time-out
    // of 30 seconds. The deadlines run side by side, so the first calls do most of the waiting and
    // the rest return quickly.
    for (auto &c : slow) closed += c->closed_by_server();
    EXPECT_EQ(closed, 300);
    slow.clear();
    EXPECT_LE(descriptors_settle(server.pid, base_fds), base_fds);
    auto answer = client.Get("/api/books");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Connections past the cap (the descriptor limit less 128) are answered
// 503 at once; once the others leave, requests are answered again.
TEST(VserveProcess, ConnectionsPastTheCapAreTurnedAway) {
    Server server({VORN_SAMPLE_BOOK}, 400);  // a cap of 272
    ASSERT_GT(server.port, 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port));
        ASSERT_GE(clients.back()->fd, 0) << i;
    }
    // With a cap of 272, numbers 280 to 299 are past it with a margin of eight, and the few at the
    // border are not judged. They have sent no request: the 503 must come on the connection alone.
    for (int i = 280; i < 300; ++i)
        EXPECT_EQ(clients[std::size_t(i)]->receive(1000).substr(0, 12), "HTTP/1.1 503") << i;
    clients.clear();
    // The server needs a moment to notice that 300 clients have gone, and may turn away new
    // connections until then. Up to 100 attempts, 100 ms apart, are allowed, each with a new
    // connection.
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        httplib::Client client("127.0.0.1", server.port);
        auto books = client.Get("/api/books");
        answered = books && books->status == 200;
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered);
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Three limits are probed from both sides: that of one header line (431), that of the request line
// (414) and that of the head as a whole (431). After each case a new client must get an ordinary
// answer.
TEST(VserveProcess, HeadersAtTheSizeLimit) {
    Server server({VORN_SAMPLE_BOOK});
    ASSERT_GT(server.port, 0);
    struct Case {
        const char *what;
        std::string head;
        const char *status;  // of the answer
    } cases[] = {
        {"a header line just under the limit", "X-Big: " + std::string(8100, 'a') + "\r\n", "200"},
        {"a header line past the limit", "X-Big: " + std::string(9000, 'a') + "\r\n", "431"},
        {"a request line past the limit", "", "414"},
        {"many header lines", [] {
             // Many short lines are accepted as long as their sum is small enough: 200 lines of 67
             // to 69 bytes come to 13,690 bytes, below the 16,384 of the whole head.
             std::string h;
             for (int i = 0; i < 200; ++i) h += "X-" + std::to_string(i) + ": " + std::string(60, 'b') + "\r\n";
             return h;
         }(), "200"},
        {"two long lines, the head just under 16 KiB", [] {
             // Each line is 8007 bytes, under the limit for a line. Two of them with the other 63
             // bytes of the head make 16,077, just below 16,384; the third line of the next case
             // brings it to 24,084.
             std::string h;
             for (int i = 0; i < 2; ++i) h += "X-" + std::to_string(i) + ": " + std::string(8000, 'c') + "\r\n";
             return h;
         }(), "200"},
        {"three long lines, the head past 16 KiB", [] {
             std::string h;
             for (int i = 0; i < 3; ++i) h += "X-" + std::to_string(i) + ": " + std::string(8000, 'c') + "\r\n";
             return h;
         }(), "431"},
        {"a head far past 16 KiB", [] {
             std::string h;
             for (int i = 0; i < 12; ++i) h += "X-" + std::to_string(i) + ": " + std::string(8000, 'c') + "\r\n";
             return h;
         }(), "431"},
    };
    for (const Case &c : cases) {
        RawClient raw(server.port);
        // An empty `head` marks the case where the request line is the long part, so the 9000
        // characters go into the query instead of a header.
        const std::string target = c.head.empty() ? "/api/books?x=" + std::string(9000, 'x') : "/api/books";
        // "Connection: close" lets the reading below end when the server hangs up. On a kept
        // connection it would wait for the receive time-out after an accepted request.
        ASSERT_TRUE(raw.send_text("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.head + "\r\n"))
            << c.what;
        const std::string answer = raw.receive(1 << 20);
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what;
        httplib::Client client("127.0.0.1", server.port);
        auto books = client.Get("/api/books");
        ASSERT_TRUE(books) << c.what;
        EXPECT_EQ(books->status, 200) << c.what;
    }
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// An interrupt or a termination ends the server cleanly while clients wait
// for a request to arrive, are being sent a large sound they do not read,
// or keep an idle connection.
TEST(VserveProcess, StopsOnSigintAndSigtermWithConnectionsOpen) {
    LargeSoundBook book;
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        Server server({book.dir.path});
        ASSERT_GT(server.port, 0);
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 50; ++i) {
            // The clients fall into three kinds by i % 3: silent, stopped before the blank line
            // that ends the head, and waiting on a sound they do not read. Each is a different
            // state in which the server has to give up a connection to end.
            clients.push_back(std::make_unique<RawClient>(server.port));
            if (i % 3 == 1) clients.back()->send_text("GET /api/books HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            if (i % 3 == 2) clients.back()->send_text("GET " + book.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        httplib::Client client("127.0.0.1", server.port);
        auto books = client.Get("/api/books");  // kept alive afterwards
        ASSERT_TRUE(books);
        // Sends the signal directly and not through stop(), whose wait is unlimited: a server that
        // hangs on its open connections must fail the test after 20 seconds.
        kill(server.pid, signal_number);
        const int status = wait_exit(server.pid);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The child has been reaped, so the destructor must not signal that number. If the wait
        // ran out, pid is kept and the destructor kills the server.
        if (status != -1) server.pid = -1;
    }
}

TEST(VserveProcess, ABookThatDoesNotBindIsAnError) {
    Server server({"/nonexistent/book"});
    EXPECT_EQ(server.port, 0);
    // Signal 0 does nothing to the server and the call waits for it to end by itself. Its status
    // must be 1, and as no line was printed the port is still 0.
    int status = server.stop(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}


// The status code of an answer's first line, or 0.
int status_of(const std::string &answer) {
    // The code begins at character 9, after "HTTP/1.1 " or "HTTP/1.0 ". An empty answer, which
    // RawClient::answer returns for a broken connection, gives 0.
    return answer.rfind("HTTP/1.", 0) == 0 && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// Searches the head alone, so text in the body cannot be taken for a header. The line break in
// front of the name makes it match at the start of a line only, and the 4 added to its length are
// that break and ": ". The name must be spelt as the server sends it. A missing header gives the
// empty string.
std::string header_of(const std::string &answer, const std::string &name) {
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 4;
    // For the last header no further line break is found, as the head was cut before it; the
    // length then becomes huge and substr stops at the end.
    return head.substr(from, head.find("\r\n", from) - from);
}

std::string body_of(const std::string &answer) {
    const std::size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Checks which Host and Origin values count as the server's own. A Host may leave out the port,
// but one that is given must be the right one, and names are compared without regard to case. An
// Origin is stricter: it needs the scheme http, nothing after the port, and a port that fits, so
// one without a port is refused for a server on 8237.
TEST(VserveRequestHead, TheServerIsKnownByItsAddressLocalhostAndAllowedNamesOnly) {
    const vserve::HostPolicy policy("127.0.0.1", 8237, {"dict.example"});
    struct Case {
        const char *host;
        bool allowed;
    } hosts[] = {
        {"127.0.0.1:8237", true},     {"127.0.0.1", true},          {"localhost:8237", true},
        {"LOCALHOST", true},          {"dict.example:8237", true},  {"Dict.Example", true},
        {"evil.example", false},      {"evil.example:8237", false}, {"127.0.0.1:8238", false},
        {"127.0.0.2:8237", false},    {"127.evil.com", false},      {"localhost.evil.com", false},
        {"[::1]:8237", false},        {"", false},                  {"127.0.0.1:", false},
        {"127.0.0.1:8237x", false},   {"127.0.0.1:80:8237", false}, {"dict.example.:8237", false},
    };
    for (const Case &c : hosts) EXPECT_EQ(policy.host_allowed(c.host), c.allowed) << c.host;
    struct OriginCase {
        const char *origin;
        bool allowed;
    } origins[] = {
        {"http://127.0.0.1:8237", true},    {"http://localhost:8237", true},  {"http://dict.example:8237", true},
        {"http://evil.example", false},     {"http://127.0.0.1", false},      {"https://127.0.0.1:8237", false},
        {"http://127.0.0.1:9999", false},   {"null", false},                  {"http://127.0.0.1:8237/x", false},
    };
    for (const OriginCase &c : origins) EXPECT_EQ(policy.origin_allowed(c.origin), c.allowed) << c.origin;
    // On port 80 an Origin without a port is right, because 80 is the default of http. The IPv6
    // address stands in brackets in both headers but not in the policy's own argument.
    const vserve::HostPolicy v6("::1", 80, {});
    EXPECT_TRUE(v6.host_allowed("[::1]"));
    EXPECT_TRUE(v6.origin_allowed("http://[::1]"));
    EXPECT_FALSE(v6.host_allowed("127.0.0.1"));
    // A server told to listen on localhost is also known by the loopback addresses of both
    // families, but not by any other address.
    const vserve::HostPolicy named("localhost", 8237, {});
    EXPECT_TRUE(named.host_allowed("127.0.0.1:8237"));
    EXPECT_TRUE(named.host_allowed("[::1]:8237"));
    EXPECT_FALSE(named.host_allowed("192.0.2.7:8237"));
    // On every address: any address literal is the server's, a name is not.
    const vserve::HostPolicy wildcard("0.0.0.0", 8237, {});
    EXPECT_TRUE(wildcard.host_allowed("192.0.2.7:8237"));
    EXPECT_FALSE(wildcard.host_allowed("evil.example:8237"));
}

// A comparison with the text "127." would accept a host name that merely begins like that, so the
// value must be a complete address. The cases also cover brackets, the name localhost and IPv4
// addresses written in IPv6 form, which are judged by the address inside. The addresses that mean
// "every interface" are not loopback.
TEST(VserveRequestHead, LoopbackIsAnAddressNotAPrefix) {
    struct Case {
        const char *host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},   {"127.1.2.3", true},         {"::1", true},          {"[::1]", true},
        {"localhost", true},   {"::ffff:127.0.0.1", true},  {"127.evil.com", false}, {"127.", false},
        {"0.0.0.0", false},    {"::", false},               {"192.0.2.1", false},   {"::ffff:10.0.0.1", false},
    };
    for (const Case &c : cases) EXPECT_EQ(vserve::loopback_address(c.host), c.loopback) << c.host;
}

TEST(VserveRequestHead, RangesAreOneSatisfiablePartOrTheWhole) {
    using vserve::RangeAnswer;
    struct Case {
        const char *field;
        long long length;
        RangeAnswer::Kind kind;
        long long first, last;
    } cases[] = {
        {"bytes=100-199", 1000, RangeAnswer::part, 100, 199},
        {"bytes=100-", 1000, RangeAnswer::part, 100, 999},
        {"bytes=900-5000", 1000, RangeAnswer::part, 900, 999},
        {"bytes=-10", 1000, RangeAnswer::part, 990, 999},
        {"bytes=-5000", 1000, RangeAnswer::part, 0, 999},
        {"bytes=1000-", 1000, RangeAnswer::unsatisfiable, 0, 0},
        {"bytes=-0", 1000, RangeAnswer::unsatisfiable, 0, 0},
        {"bytes=0-", 0, RangeAnswer::unsatisfiable, 0, 0},
        {"bytes=0-,0-", 1000, RangeAnswer::whole, 0, 0},
        {"bytes=0-1,5-6", 1000, RangeAnswer::whole, 0, 0},
        {"bytes=5-1", 1000, RangeAnswer::whole, 0, 0},
        {"bytes=a-b", 1000, RangeAnswer::whole, 0, 0},
        {"bytes=99999999999999999999-", 1000, RangeAnswer::whole, 0, 0},
        {"items=0-1", 1000, RangeAnswer::whole, 0, 0},
        {"", 1000, RangeAnswer::whole, 0, 0},
    };
    for (const Case &c : cases) {
        // Both ends of a range count, and the end is cut to the last byte: 900-5000 of 1000 bytes
        // becomes 900 to 999. A suffix counts from the end, so -10 gives 990 to 999, and one
        // longer than the body gives all of it. A start at or past the length cannot be satisfied.
        // Anything malformed, reversed, in another unit or with several ranges is ignored and the
        // whole is sent.
        const RangeAnswer answer = vserve::parse_range(c.field, c.length);
        EXPECT_EQ(answer.kind, c.kind) << c.field;
        // first and last carry a meaning only for a part; the zeros in the other cases are fillers
        // and are not compared.
        if (c.kind == RangeAnswer::part) {
            EXPECT_EQ(answer.first, c.first) << c.field;
            EXPECT_EQ(answer.last, c.last) << c.field;
        }
    }
}

// Requests from pages of other sites (DNS rebinding, cross-site reads) are
// refused; the server's own names are answered, with the headers that keep
// its answers to its own pages.
TEST(VserveProcess, ForeignHostsAndOriginsAreRefused) {
    Server server({VORN_SAMPLE_BOOK}, 0, {"--allow-host", "dict.example"});
    ASSERT_GT(server.port, 0);
    const std::string self = "127.0.0.1:" + std::to_string(server.port);
    // The statuses show the order of the checks. A Host that is not the server's gives 421, even
    // when the Origin is foreign too. With the right Host, a foreign Origin or a cross-site fetch
    // gives 403. A Host missing in HTTP/1.1 or given twice is a malformed request, 400, while
    // HTTP/1.0 may go without one.
    struct Case {
        const char *what;
        std::string head;
        int status;
    } cases[] = {
        {"its address", "GET /api/books HTTP/1.1\r\nHost: " + self + "\r\n", 200},
        {"localhost", "GET /api/books HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port) + "\r\n", 200},
        {"an allowed name", "GET /api/books HTTP/1.1\r\nHost: dict.example:" + std::to_string(server.port) + "\r\n", 200},
        {"its own origin", "GET /api/books HTTP/1.1\r\nHost: " + self + "\r\nOrigin: http://" + self + "\r\n", 200},
        {"same-origin fetch", "GET /api/books HTTP/1.1\r\nHost: " + self + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
        {"HTTP/1.0 without Host", "GET /api/books HTTP/1.0\r\n", 200},
        {"a rebound name", "GET /api/books HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil.example\r\n", 421},
        {"a rebound name with the port", "GET /api/books HTTP/1.1\r\nHost: evil.example:" + std::to_string(server.port) + "\r\n", 421},
        {"a name beginning 127.", "GET /api/books HTTP/1.1\r\nHost: 127.evil.com\r\n", 421},
        {"a foreign origin", "GET /api/books HTTP/1.1\r\nHost: " + self + "\r\nOrigin: http://evil.example\r\n", 403},
        {"a cross-site fetch", "GET /api/books HTTP/1.1\r\nHost: " + self + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
        {"HTTP/1.1 without Host", "GET /api/books HTTP/1.1\r\n", 400},
        {"two Host fields", "GET /api/books HTTP/1.1\r\nHost: " + self + "\r\nHost: evil.example\r\n", 400},
    };
    for (const Case &c : cases) {
        RawClient raw(server.port);
        ASSERT_TRUE(raw.send_text(c.head + "\r\n")) << c.what;
        const std::string answer = raw.answer();
        EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
        // (libmicrohttpd refuses a head without Host itself.)
        if (c.head.find("Host") != std::string::npos) {
            EXPECT_EQ(header_of(answer, "Cross-Origin-Resource-Policy"), "same-origin") << c.what;
        }
        // A refusal must not carry the data it refuses, whatever its status says.
        if (c.status != 200) {
            EXPECT_EQ(body_of(answer).find("\"books\""), std::string::npos) << c.what;
        }
    }
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Vserve, MapFilesAreShownByNameNotPath) {
    vserve::use_utf8_output();
    vserve::Library library;
    library.map_files = {std::string(VORN_SOURCE_DIR) + "/samples/SAMPLE.map"};
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, VORN_SAMPLE_BOOK, "", &message)) << message;
    // The map is given to the library with its full path, but the answer may hold just the file
    // name. The search for the source directory covers the whole body, so the path may not slip
    // out in another field either.
    vserve::Response r = vserve::handle_request(library, vserve::Request{"GET", "/api/books", {}});
    EXPECT_EQ(json::parse(r.body)["books"][0]["subbooks"][0]["map"], "SAMPLE.map");
    EXPECT_EQ(r.body.find(VORN_SOURCE_DIR), std::string::npos) << r.body;
    vserve::close_books(library);
}

// Methods other than GET and HEAD, and requests with a body, are refused
// from the head alone and their connection closed: a second request hidden
// in a body is never answered, and a body is never read.
TEST(VserveProcess, RequestsWithABodyAreRefusedFromTheHead) {
    Server server({VORN_SAMPLE_BOOK});
    ASSERT_GT(server.port, 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
    // A complete request in its own right. If the server took the bytes of a body for the next
    // request on the connection, it would answer this one, and the test would see a second answer.
    const std::string hidden = "GET /api/books HTTP/1.1\r\n" + host + "\r\n";
    struct Case {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"a request in a GET's body", "GET / HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(hidden.size()) +
                                          "\r\n\r\n" + hidden, 400},
        {"a chunked GET", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" +
                              std::string(100000, 'f') + "\r\n", 400},
        {"a POST with a body", "POST /api/search HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nq=abc" + hidden, 405},
        {"a body announced, not sent", "GET / HTTP/1.1\r\n" + host + "Content-Length: 1000000\r\n\r\n", 400},
        {"two lengths", "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 40\r\n\r\n" + hidden, 400},
    };
    for (const Case &c : cases) {
        RawClient raw(server.port);
        ASSERT_TRUE(raw.send_text(c.request)) << c.what;
        // answer() takes exactly the head and the announced body from the socket, so whatever else
        // the server sends is still there for the check that nothing follows.
        const std::string answer = raw.answer();
        EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
        // The method is judged before the body: a POST with a body gets 405 and the list of
        // methods, while a GET with a body gets 400.
        if (c.status == 405) {
            EXPECT_EQ(header_of(answer, "Allow"), "GET, HEAD") << c.what;
        }
        // Nothing more: no second answer, the connection closed.
        EXPECT_EQ(raw.receive(1 << 16), "") << c.what;
    }
    // Methods refused without a body keep the connection, and so does any
    // other client error; Content-Length 0 is no body.
    RawClient raw(server.port);
    for (const std::string &request : {"OPTIONS / HTTP/1.1\r\n" + host + "\r\n", "GET /nothing HTTP/1.1\r\n" + host + "\r\n",
                                       "GET /api/search?count=0&q=a HTTP/1.1\r\n" + host + "\r\n",
                                       "GET /api/books HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"}) {
        ASSERT_TRUE(raw.send_text(request));
        // Any status will do here, since some of these requests are errors. What counts is that
        // one connection brings an answer to each of them in turn, and still serves the ordinary
        // request that follows the loop.
        EXPECT_GT(status_of(raw.answer()), 0) << request;
    }
    ASSERT_TRUE(raw.send_text("GET /api/books HTTP/1.1\r\n" + host + "\r\n"));
    EXPECT_EQ(status_of(raw.answer()), 200);
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Processor time the process has used so far, in clock ticks, user and system time together; -1
// when it cannot be read. Callers take the difference of two readings.
long cpu_ticks(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char text[1024] = "";
    // One byte less than the buffer, so that the terminating zero always has room.
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // Fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
    const char *p = std::strrchr(text, ')');
    long utime = 0, stime = 0;
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

// Heads that stop half-way cost the server no CPU, and a head that goes on
// a byte now and then (each in time for a per-read time-out) is still
// closed at the one deadline from the accept; everyone else is answered
// meanwhile.
TEST(VserveProcess, HalfSentHeadsCostNothingAndEndAtTheDeadline) {
    Server server({VORN_SAMPLE_BOOK});
    ASSERT_GT(server.port, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawClient>> silent, trickling;
    for (int i = 0; i < 50; ++i) {
        // Both kinds send the same unfinished head; 25 then stay silent and 25 go on with a byte a
        // second. The reading of the CPU time starts after all are connected, so accepting them is
        // not counted.
        auto &list = i % 2 ? silent : trickling;
        list.push_back(std::make_unique<RawClient>(server.port));
        ASSERT_TRUE(list.back()->send_text("GET /api/books HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    const long before = cpu_ticks(server.pid);
    httplib::Client client("127.0.0.1", server.port);
    for (int second = 0; second < 5; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (auto &c : trickling) c->send_text("a");
        auto answer = client.Get("/api/search?q=apple");
        ASSERT_TRUE(answer) << second;
        EXPECT_EQ(answer->status, 200);
    }
    const long ticks = cpu_ticks(server.pid) - before;
    // Five requests and fifty idle connections: well under a tenth of the time.
    EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) / 2) << "CPU ticks in 5 s";
    // Trickling on, a byte a second: closed at 10 s from the accept all the same.
    int closed = 0;
    // Goes on from second 5 up to second 15 and leaves early once all are closed. The count starts
    // anew each round because every client is asked again.
    for (int second = 5; second < 16 && closed < int(trickling.size()); ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        closed = 0;
        // Two signs are needed. The first byte sent after the server has closed is often still
        // accepted by the kernel, so a success says little; reading without waiting then returns 0
        // for the close. While the connection is open and silent the read returns -1.
        for (auto &c : trickling) closed += !c->send_text("a") || [&] {
            char byte;
            return ::recv(c->fd, &byte, 1, MSG_DONTWAIT) == 0;
        }();
    }
    EXPECT_EQ(closed, int(trickling.size()));
    // The other side of the deadline: the connections must not have been closed much too early.
    // One second is left for the difference between this clock's start and the accepts.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    int silent_closed = 0;
    for (auto &c : silent) silent_closed += c->closed_by_server();
    EXPECT_EQ(silent_closed, int(silent.size()));
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Clients that ask for a large sound and never read it hold no thread:
// everyone else is answered meanwhile.
TEST(VserveProcess, ClientsThatDoNotReadHoldNoThread) {
    LargeSoundBook book;
    Server server({book.dir.path});
    ASSERT_GT(server.port, 0);
    std::vector<std::unique_ptr<RawClient>> stuck;
    // The server accepts at most 64 request threads, as its message for a bad --threads says, so
    // 140 clients that do not read would use up any number of threads if each held one.
    for (int i = 0; i < 140; ++i) {
        stuck.push_back(std::make_unique<RawClient>(server.port));
        ASSERT_TRUE(stuck.back()->send_text("GET " + book.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
    }
    httplib::Client client("127.0.0.1", server.port);
    for (int i = 0; i < 20; ++i) {
        auto answer = client.Get(i % 2 ? "/api/books" : "/api/search?q=x");
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200);
    }
    // A client that does read gets the same sound complete, while the 140 answers before it are
    // still waiting.
    auto whole = client.Get(book.url.c_str());
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->body == book.wave);
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Media answer a single range with its part (206) and a range past the end
// with 416; several ranges, and ranges on anything but media, get the whole
// body with 200, never a multipart answer.
TEST(VserveProcess, RangesOnMediaOnly) {
    LargeSoundBook book;
    Server server({book.dir.path});
    ASSERT_GT(server.port, 0);
    const std::string length = std::to_string(book.wave.size());
    // Built up to exactly 8000 characters, which makes 2665 ranges. That stays below the limit for
    // a header line, so the request is not refused for its size and the ranges themselves are what
    // is tested.
    std::string many = "bytes=0-";
    while (many.size() < 8000) many += ",0-";
    struct Case {
        const char *what;
        std::string target, range;
        int status;
        std::string content_range, body;  // body: expected, or empty for "not the media"
    } cases[] = {
        {"one range", book.url, "bytes=100-199", 206, "bytes 100-199/" + length, book.wave.substr(100, 100)},
        {"the last bytes", book.url, "bytes=-10", 206, "bytes " + std::to_string(book.wave.size() - 10) + "-" +
                                                           std::to_string(book.wave.size() - 1) + "/" + length,
         book.wave.substr(book.wave.size() - 10)},
        {"from the end on", book.url, "bytes=" + length + "-", 416, "bytes */" + length, ""},
        {"several ranges", book.url, "bytes=0-1,5-6", 200, "", book.wave},
        {"thousands of ranges on a page", "/api/search?q=apple", many, 200, "", ""},
        {"a range on a page", "/api/books", "bytes=0-3", 200, "", ""},
    };
    for (const Case &c : cases) {
        RawClient raw(server.port);
        ASSERT_TRUE(raw.send_text("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + c.range + "\r\n\r\n"))
            << c.what;
        const std::string answer = raw.answer();
        EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 200);
        EXPECT_EQ(header_of(answer, "Content-Range"), c.content_range) << c.what;
        EXPECT_EQ(header_of(answer, "Content-Type").find("multipart"), std::string::npos) << c.what;
        // Compared with EXPECT_TRUE and not EXPECT_EQ, which would print up to eight megabytes of
        // sound when it fails.
        if (!c.body.empty()) {
            EXPECT_TRUE(body_of(answer) == c.body) << c.what;
        }
        if (c.target == "/api/search?q=apple") {
            EXPECT_NE(body_of(answer).find("apple"), std::string::npos);
        }
    }
    const int status = server.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(VserveProcess, APortInUseIsAnError) {
    Server first({VORN_SAMPLE_BOOK});
    ASSERT_GT(first.port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(first.port);
    // Run under timeout, so that a second server which did start would be ended after 20 seconds
    // and the test would not hang. The status tells the cases apart: 1 is the server's own error,
    // while timeout reports 124 when it had to step in.
    auto second = vorn_test::run_process({"timeout", "20", VORN_VSERVE, "--listen", address, VORN_SAMPLE_BOOK}, "", {},
                                         "", "/usr/bin/timeout");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "vserve: cannot listen on " + address + ": Address already in use\n");
    EXPECT_EQ(second.out.find("listening"), std::string::npos);
    const int status = first.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A book directory whose name holds '=' is served; BOOK=APPENDIX splits at
// the last '=' when an appendix directory follows it.
TEST(VserveProcess, BookPathsWithAnEqualsSign) {
    vorn_test::TempDir dir;
    const std::string odd = dir.path + "/a=b";
    std::filesystem::copy(VORN_SAMPLE_BOOK, odd, std::filesystem::copy_options::recursive);
    // Three operands: a path with '=' and no appendix, the same path with one, and an ordinary
    // path with one. In the first, the text after '=' names no directory, so the whole has to be
    // taken as the book.
    for (const std::string &operand :
         {odd, odd + "=" + std::string(VORN_SAMPLE_BOOK) + "-appendix", std::string(VORN_SAMPLE_BOOK) + "=" +
                                                                           std::string(VORN_SAMPLE_BOOK) + "-appendix"}) {
        Server server({operand});
        ASSERT_GT(server.port, 0) << operand;
        httplib::Client client("127.0.0.1", server.port);
        auto books = client.Get("/api/books");
        ASSERT_TRUE(books) << operand;
        EXPECT_EQ(books->status, 200) << operand;
        const int status = server.stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// On the entry page the method serves only the link back to the results. An unknown one must not
// cost the reader the entry, so the page is served and the link falls back to m=prefix, whereas
// /api/search refuses an unknown method with 400.
TEST(Vserve, AnUnknownMethodOnAnEntryOnlyLosesTheWayBack) {
    json hit = get_json("/api/search", {{"m", "exact"}, {"q", "sun"}})["results"][0]["hits"][0];
    vserve::Response page = get("/entry", {{"b", "0"}, {"s", "0"}, {"p", hit["position"]}, {"q", "sun"}, {"m", "bogus"}});
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("/?q=sun&amp;m=prefix"), std::string::npos) << page.body;
}

// A book whose word index has lost its last leaf page (zeros where it was):
// a search that reaches it fails, with the hits listed before it.  Pages of
// 64 entries, as many as the server asks for at a time, so that each of the
// library's answers before the lost page is a whole page.
TEST(Vserve, AFailedHitListIsAnErrorWithTheHitsBeforeIt) {
    using namespace vorn_test;
    vserve::use_utf8_output();
    TempDir dir;
    TextFileBuilder file;
    std::vector<WordEntry> entries;
    auto word = [](int i) {
        char text[8];
        // Padded to three digits so that the alphabetical order of the index is also the order of
        // the numbers. The words are seven characters long, and the buffer holds them with their
        // terminating zero.
        std::snprintf(text, sizeof text, "APPL%03d", i);
        return std::string(text);
    };
    for (int i = 0; i < 150; ++i) {
        const Position at{file.append(EntryText().narrow_start().raw(full_width(word(i))).narrow_end().newline().end().bytes()), 0};
        entries.push_back(WordEntry{full_width(word(i)), at, at, {}});
    }
    WordIndexLayout layout;
    layout.leaf_entries = 64;
    const WordIndexInfo info = add_word_index(file, IndexEntry{0x91}, entries, layout);
    // 150 entries at 64 a page fill two leaves and put 22 into a third, which holds numbers 128 to
    // 149. The expectations below rest on this division.
    ASSERT_EQ(info.leaf_pages, 3);
    std::string bytes = file.build();
    // Page numbers count from 1, so page p begins at (p - 1) * VORN_PAGE_SIZE in the file. The
    // page is overwritten in place: the file keeps its length and the index still points to it.
    const std::size_t last_leaf = std::size_t(info.first_leaf + info.leaf_pages - 1);
    bytes.replace((last_leaf - 1) * VORN_PAGE_SIZE, VORN_PAGE_SIZE, std::string(VORN_PAGE_SIZE, '\0'));
    write_catalog(dir.path, VORN_DISC_EB, {{jis(euc("英和")), "ENG"}});
    write_book_file(dir.path, "ENG/START", bytes);
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, dir.path, "", &message)) << message;
    auto search = [&](const std::string &path, std::multimap<std::string, std::string> params) {
        return vserve::handle_request(library, vserve::Request{"GET", path, std::move(params)});
    };
    // Hits 100 to 127 lie before the lost page, 128 on in it.
    vserve::Response api = search("/api/search", {{"m", "prefix"}, {"q", "appl"}, {"first", "100"}, {"count", "100"}});
    EXPECT_EQ(api.status, 500) << api.body;
    const json answer = json::parse(api.body);
    EXPECT_NE(std::string(answer["error"]).find("cannot be read"), std::string::npos) << api.body;
    std::vector<std::string> listed;
    for (const json &group : answer["results"])
        for (const json &hit : group["hits"]) listed.push_back(hit["heading"]);
    std::vector<std::string> before;
    // The 28 hits that could be read, numbers 100 to 127, must all be in the answer although its
    // status is 500.
    for (int i = 100; i < 128; ++i) before.push_back(word(i));
    EXPECT_EQ(listed, before);
    vserve::Response page = search("/", {{"m", "prefix"}, {"q", "appl"}, {"first", "100"}, {"count", "100"}});
    EXPECT_EQ(page.status, 500);
    EXPECT_NE(page.body.find(">APPL127</a>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("class=\"error\""), std::string::npos) << page.body;
    // An incomplete list must not be presented as a search without results.
    EXPECT_EQ(page.body.find("No entries found"), std::string::npos) << page.body;
    // Searches that end before the lost page are answered as before.
    vserve::Response first = search("/api/search", {{"m", "prefix"}, {"q", "appl"}, {"count", "100"}});
    EXPECT_EQ(first.status, 200) << first.body;
    // A hundred hits lie in the first two leaves, and so does the next one that shows there is
    // more, so the damaged page is not touched.
    EXPECT_TRUE(json::parse(first.body)["results"][0]["more"]);
    EXPECT_EQ(search("/api/search", {{"m", "exact"}, {"q", "appl001"}}).status, 200);
    // The look-up, the default method, says the damage it meets too.
    vserve::Response lookup = search("/api/search", {{"q", "appl1"}});
    EXPECT_EQ(lookup.status, 500) << lookup.body;
    EXPECT_NE(std::string(json::parse(lookup.body)["error"]).find("cannot be read"), std::string::npos) << lookup.body;
    EXPECT_EQ(search("/api/search", {{"q", "appl001"}}).status, 200);
    vserve::close_books(library);
}

// A database with the right table names that would run for ever (a view
// over an endless recursive query) is refused when it is opened.
TEST(Vserve, AHostileDatabaseIsRefused) {
    // Each case builds a database with the sqlite3 program that has the expected table names but
    // differs in one point: a view in place of a table, an ordinary table in place of the
    // full-text index, a computed column, a column left out. All must be refused on opening,
    // before a search runs over them.
    vorn_test::TempDir dir;
    struct Case {
        const char *what;
        const char *sql;
    } cases[] = {
        {"entries a view over an endless query",
         "CREATE TABLE subbooks (id INTEGER PRIMARY KEY, directory TEXT, title TEXT, entries INTEGER);"
         "INSERT INTO subbooks VALUES (1, 'SAMPLE', 't', 1);"
         "CREATE VIEW entries AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
         "SELECT i AS id, 1 AS subbook, 'entry' AS type, '2:0' AS position, 'x' AS heading FROM n;"
         "CREATE VIRTUAL TABLE entries_fts USING fts5(heading, text, tokenize='trigram');"},
        {"no full-text index",
         "CREATE TABLE subbooks (id INTEGER PRIMARY KEY, directory TEXT);"
         "CREATE TABLE entries (id INTEGER PRIMARY KEY, subbook INTEGER, type TEXT, position TEXT, heading TEXT);"
         "CREATE TABLE entries_fts (heading TEXT, text TEXT);"},
        {"a generated heading",
         "CREATE TABLE subbooks (id INTEGER PRIMARY KEY, directory TEXT);"
         "CREATE TABLE entries (id INTEGER PRIMARY KEY, subbook INTEGER, type TEXT, position TEXT, "
         "heading TEXT GENERATED ALWAYS AS (zeroblob(100000000)));"
         "CREATE VIRTUAL TABLE entries_fts USING fts5(heading, text, tokenize='trigram');"},
        {"a missing column",
         "CREATE TABLE subbooks (id INTEGER PRIMARY KEY, directory TEXT);"
         "CREATE TABLE entries (id INTEGER PRIMARY KEY, subbook INTEGER, type TEXT, heading TEXT);"
         "CREATE VIRTUAL TABLE entries_fts USING fts5(heading, text, tokenize='trigram');"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A new file for each case, as the statements create tables of the same names and would
        // fail on a database already filled.
        const std::string db = dir.path + "/hostile" + std::to_string(n++) + ".db";
        auto made = vorn_test::run_process({"sqlite3", db}, c.sql, {}, "", "/usr/bin/sqlite3");
        ASSERT_EQ(made.status, 0) << c.what << ": " << made.err;
        vserve::Library library;
        std::string message;
        ASSERT_TRUE(vserve::open_book(library, VORN_SAMPLE_BOOK, "", &message)) << message;
        EXPECT_FALSE(vserve::open_fulltext(library, db, &message)) << c.what;
        EXPECT_NE(message.find("not a database of vexport"), std::string::npos) << c.what << ": " << message;
        // A refusal must leave the library as it was, without a half-attached database that later
        // searches would use.
        EXPECT_FALSE(vserve::have_fulltext(library));
        vserve::close_books(library);
    }
}

// A database whose query takes long: the query ends at its deadline, or at
// once when interrupted, and never under the books' lock.
TEST(Vserve, FullTextQueriesHaveADeadlineAndRunBesideTheBooks) {
    vorn_test::TempDir dir;
    const std::string db = dir.path + "/slow.db";
    // All 20,000 entries hold the phrase "round fruit", so the query has much to go through. The
    // full-text table takes its content from the table `entries` and does not follow inserts by
    // itself; the 'rebuild' at the end fills its index.
    const std::string sql =
        "CREATE TABLE subbooks (id INTEGER PRIMARY KEY, directory TEXT NOT NULL, title TEXT NOT NULL, entries INTEGER);"
        "INSERT INTO subbooks VALUES (1, 'SAMPLE', 't', 1);"
        "CREATE TABLE entries (id INTEGER PRIMARY KEY, subbook INTEGER, type TEXT, position TEXT, heading_position TEXT,"
        " heading TEXT, text TEXT, html TEXT, gaiji TEXT, media TEXT);"
        "CREATE VIRTUAL TABLE entries_fts USING fts5(heading, text, content='entries', content_rowid='id', tokenize='trigram');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO entries SELECT i, 1, 'entry', '2:0', '2:0', 'fruit ' || i, 'a round fruit ' || i, '', '', '' FROM n;"
        "INSERT INTO entries_fts(entries_fts) VALUES ('rebuild');";
    auto made = vorn_test::run_process({"sqlite3", db}, sql, {}, "", "/usr/bin/sqlite3");
    ASSERT_EQ(made.status, 0) << made.err;
    vserve::use_utf8_output();
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, VORN_SAMPLE_BOOK, "", &message)) << message;
    ASSERT_TRUE(vserve::open_fulltext(library, db, &message)) << message;
    auto search = [&] {
        return vserve::handle_request(library, vserve::Request{"GET", "/api/search", {{"m", "fulltext"}, {"q", "round fruit"}}});
    };
    // Answered while another request holds a worker.
    vserve::Response answered;
    {
        // The worker is given back at the end of the block, after the join. A full-text query that
        // waited for this worker would therefore never finish, so the test hangs if the two come
        // to depend on each other.
        vserve::Worker held = vserve::take_worker(library);
        std::thread beside([&] { answered = search(); });
        beside.join();
    }
    EXPECT_EQ(answered.status, 200) << answered.body;
    // 20 is the number of hits given when the request names no count, out of the 20,000 that
    // match.
    EXPECT_EQ(json::parse(answered.body)["results"][0]["hits"].size(), 20u);
    // Past its deadline.
    vserve::set_fulltext_deadline(library, std::chrono::milliseconds(0));
    vserve::Response late = search();
    EXPECT_EQ(late.status, 503) << late.body;
    EXPECT_TRUE(json::parse(late.body)["results"].empty());
    // Interrupted, as at shutdown: this and every later query end at once.
    vserve::set_fulltext_deadline(library, std::chrono::milliseconds(60000));
    vserve::interrupt_fulltext(library);
    EXPECT_EQ(search().status, 500);
    vserve::close_fulltext(library);
    vserve::close_books(library);
}

// A map that maps a character to a control (the renderer's own marker
// U+0001, or U+202E that turns the text around) has those lines refused,
// each with a warning that names it; the entry renders as without them.
TEST(Vserve, MapTextsWithControlsAreRefused) {
    vorn_test::TempDir dir;
    const std::string map = dir.path + "/SAMPLE.map";
    std::string text;
    {
        std::FILE *f = std::fopen((std::string(VORN_SOURCE_DIR) + "/samples/SAMPLE.map").c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr) text += line;
        std::fclose(f);
    }
    // Every code the sample map gives, given first with a control instead.
    std::string hostile;
    std::vector<std::string> codes;
    // Picks the codes out of the sample map: a line counts when it begins with h or z and has a
    // tab as its sixth character, so the first five are the code. Comments and other lines are
    // passed over. A last line without a line break is handled too, as its end is then taken as
    // the end of the text.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.size() > 5 && (line[0] == 'h' || line[0] == 'z') && line[5] == '\t') codes.push_back(line.substr(0, 5));
    }
    ASSERT_FALSE(codes.empty());
    // Controls written as code numbers, one of them in a list beside a harmless letter, and in the
    // last entry as raw bytes in a further field after a tab. That literal is split before "abc"
    // because a, b and c are hexadecimal digits and would otherwise be read as part of the escape
    // \xAE.
    const char *controls[] = {"u0001", "u202E", "u0007,u0041", "u200F", "u0085", "-\t\xE2\x80\xAE" "abc"};
    // Gives the codes the six forms in turn, one line each. These lines come first in the file, so
    // the code with index i is on line i + 1, which is what the warnings are compared with.
    for (std::size_t i = 0; i < codes.size(); ++i) hostile += codes[i] + "\t" + controls[i % 6] + "\n";
    {
        std::FILE *f = std::fopen(map.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs((hostile + text).c_str(), f);
        std::fclose(f);
    }
    // Static because the warning function is passed as a plain pointer: a lambda without captures
    // can reach no local variable but a static one. It is cleared for the case that the test is
    // run again in the same process.
    static std::vector<int> warned;
    warned.clear();
    vorn_set_gaiji_map_warning([](const char *, int line, const char *) { warned.push_back(line); });
    vserve::use_utf8_output();
    vserve::Library library;
    library.map_files = {map};
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, VORN_SAMPLE_BOOK, "", &message)) << message;
    // Taken off once the book is open, so that books opened by later tests do not write into this
    // test's list.
    vorn_set_gaiji_map_warning(nullptr);
    std::vector<int> lines;
    for (std::size_t i = 0; i < codes.size(); ++i) lines.push_back(int(i) + 1);
    // Exactly the first lines are reported, once each and in order; a warning for a line of the
    // sample map would fail this as well.
    EXPECT_EQ(warned, lines);
    // The same 8 entries as with the sample map alone: a refused line neither counts nor keeps the
    // good line for the same code from being used.
    EXPECT_EQ(library.books[0]->subbooks[0].map_entries, 8);
    json hit = json::parse(vserve::handle_request(library, vserve::Request{"GET", "/api/search", {{"m", "exact"}, {"q", "sun"}}}).body)
                   ["results"][0]["hits"][0];
    vserve::Response entry = vserve::handle_request(library, vserve::Request{"GET", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", hit["position"]}}});
    const std::string html = json::parse(entry.body)["html"];
    EXPECT_NE(html.find("☀"), std::string::npos) << html;
    for (const char *control : {"\x01", "\xE2\x80\xAE", "\x07"}) EXPECT_EQ(html.find(control), std::string::npos) << html;
    vserve::close_books(library);
}


// An answer has a total time (a minimum rate of reading): a client that
// reads the start of a large sound and then stops is closed when the time
// is up, though its connection is never idle for long on the server's side
// (the kernel's buffers take what is written).  In process, with a short
// time.
TEST(VserveServer, AnAnswerNotReadInTimeEndsItsConnection) {
    LargeSoundBook book;
    vserve::use_utf8_output();
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, book.dir.path, "", &message)) << message;
    vserve::ServerOptions options;
    options.port = 0;
    options.threads = 2;
    // Half a second in place of the ordinary time. The rate is set so high that the part of the
    // time that depends on the size is next to nothing: 8 MB at 2^40 bytes a second take a few
    // microseconds.
    options.answer_time = std::chrono::milliseconds(500);
    options.answer_rate = 1LL << 40;  // the base time alone
    vserve::Server server(library, options);
    ASSERT_TRUE(server.start(&message)) << message;
    RawClient raw(server.port());
    ASSERT_TRUE(raw.send_text("GET " + book.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(raw.receive(100000).size(), 100000u);
    // Four times the time allowed, so the server has given up the answer before the client starts
    // to read again.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // What was written before the time ran out, then the end: not the sound.
    const std::string rest = raw.receive(std::size_t(64) << 20);
    EXPECT_LT(100000 + rest.size(), book.wave.size());
    // The server answers on.
    httplib::Client client("127.0.0.1", server.port());
    auto books = client.Get("/api/books");
    ASSERT_TRUE(books);
    EXPECT_EQ(books->status, 200);
    server.stop();
}

// ---- The reading view and the search page as people read ----------------

// The pieces /api/segment cuts text into: "surface" for a piece that is no
// word, "surface=base" for a word.
std::vector<std::string> segment_pieces(const std::string &text) {
    // Asks for the pieces of a text and turns each into one string that a test can list. A piece
    // has the key "b" only when it is a word; that is its dictionary form. The surfaces are joined
    // again and compared with the text, so every caller also checks that nothing was lost, doubled
    // or changed.
    vserve::Response response = get("/api/segment", {{"t", text}});
    EXPECT_EQ(response.status, 200) << response.body;
    std::vector<std::string> pieces;
    std::string joined;
    const json answer = json::parse(response.body);
    for (const json &piece : answer["segments"]) {
        const std::string surface = piece["t"];
        joined += surface;
        pieces.push_back(piece.contains("b") ? surface + "=" + std::string(piece["b"]) : surface);
    }
    EXPECT_EQ(joined, text) << "every byte of the text is in one piece";
    return pieces;
}

TEST(VserveReading, SegmentCutsSentencesIntoWordsWithTheirDictionaryForms) {
    struct Case {
        const char *text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"私は昨日りんごを食べられなかった。",
         {"私=私", "は=は", "昨日=昨日", "りんご=りんご", "を=を", "食べられなかった=食べる", "。"}},
        {"本を読んでいる。", {"本=本", "を=を", "読んでいる=読む", "。"}},
        {"新しい本は高かった", {"新しい=新しい", "本=本", "は=は", "高かった=高い"}},
        {"東京へ行きました", {"東京=東京", "へ=へ", "行きました=行く"}},
        // Line breaks and blanks are pieces of their own; each line is cut alone.
        {"猫が来た\n水を 飲んだ", {"猫=猫", "が=が", "来た=来る", "\n", "水=水", "を=を", " ", "飲んだ=飲む"}},
        {"", {}},
    };
    // An inflected form is expected as one piece with its endings, such as 食べられなかった with the base
    // 食べる, and particles are words with themselves as base. The full stop, the blank and the line
    // break come out without a base. An empty text gives no pieces and is not an error.
    for (const Case &c : cases) EXPECT_EQ(segment_pieces(c.text), c.pieces) << c.text;
}

TEST(VserveReading, SegmentRefusesHostileTextOrAnswersWithinBounds) {
    std::string long_text;
    // Three bytes a character, so the text is 300,000 bytes long.
    for (int i = 0; i < 100000; ++i) long_text += "あ";
    struct Case {
        const char *what;
        std::multimap<std::string, std::string> params;
        int status;
    };
    // The case with a NUL gives the length of 7, two characters of three bytes and the NUL between
    // them, since a string made from the literal alone would end at the NUL. A missing text is
    // refused, while an empty one is answered, as the test before shows.
    const Case cases[] = {
        {"100 000 characters at once", {{"t", long_text}}, 400},
        {"invalid UTF-8", {{"t", "\xE3\x81"}}, 400},
        {"an overlong encoding", {{"t", "\xC0\xAF"}}, 400},
        {"a control character", {{"t", "本\x01を"}}, 400},
        {"a NUL", {{"t", std::string("本\0を", 7)}}, 400},
        {"DEL", {{"t", "本\x7F"}}, 400},
        {"no text", {}, 400},
        {"the text twice", {{"t", "本"}, {"t", "本"}}, 400},
    };
    for (const Case &c : cases) EXPECT_EQ(get("/api/segment", c.params).status, c.status) << c.what;
    // The largest piece a page sends is answered, all of it.
    std::string piece;
    for (int i = 0; i < 100; ++i) piece += "猫が水を飲む。\t";
    // Each repetition gives seven pieces: 猫, が, 水, を, 飲む, the full stop and the tab. A hundred of
    // them are 2200 bytes and 700 pieces.
    EXPECT_EQ(segment_pieces(piece).size(), 100u * 7);
}

TEST(VserveReading, TheReadingViewIsAPageOfItsOwn) {
    vserve::Response page = get("/read");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<label for=\"text\">"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<textarea id=\"text\""), std::string::npos);
    EXPECT_NE(page.body.find("<script src=\"/static/app.js\" defer>"), std::string::npos);
    // The server's Content-Security-Policy has default-src 'self', under which a browser does not
    // run a script written into the page. The code therefore has to come from /static/app.js.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << "no inline script";
}

TEST(VserveReading, TheSearchPageWithItsScriptAndStyleIsUnder60KB) {
    // Adds up the three bodies as the handler returns them. The limit is 61,440 bytes; a change
    // that makes the script or the style sheet larger may have to save elsewhere.
    const std::size_t weight = get("/", {{"q", "apple"}}).body.size() + get("/static/app.js").body.size() +
                               get("/static/style.css").body.size();
    EXPECT_LT(weight, 60u * 1024);
}

TEST(VserveReading, ResultsAreFilteredToOneBookAndPagedWithoutScript) {
    // An empty "in" stands for all books, and "0:0" names book and subbook by number. Anything
    // else, such as a part missing, a number past the list or a third part, is refused. So is "in"
    // together with "b", which would choose the book twice.
    const json all = get_json("/api/search", {{"q", "apple"}, {"in", ""}});
    const json one = get_json("/api/search", {{"q", "apple"}, {"in", "0:0"}});
    EXPECT_EQ(all["results"], one["results"]) << "the sample library has one subbook";
    for (const auto &bad : {"0", "9:0", "0:9", "a:b", "0:0:0"})
        EXPECT_EQ(get("/api/search", {{"q", "apple"}, {"in", bad}}).status, 400) << bad;
    EXPECT_EQ(get("/api/search", {{"q", "apple"}, {"in", "0:0"}, {"b", "0"}}).status, 400);
    // A page of three hits links to the next three; the last page has no link.
    vserve::Response page = get("/", {{"q", "e"}, {"count", "3"}});
    EXPECT_NE(page.body.find("id=\"more\""), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("first=3&amp;count=3"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<ol id=\"hits\" class=\"hits\" start=\"1\">"), std::string::npos);
    vserve::Response next = get("/", {{"q", "e"}, {"count", "3"}, {"first", "3"}});
    EXPECT_NE(next.body.find("start=\"4\""), std::string::npos) << next.body;
    // A count of 100 takes in all the hits, so no link to more may appear.
    vserve::Response last = get("/", {{"q", "e"}, {"count", "100"}});
    EXPECT_EQ(last.body.find("id=\"more\""), std::string::npos);
    // Every hit is labelled with its book and subbook.
    EXPECT_NE(page.body.find("<span class=\"label\">"), std::string::npos);
    EXPECT_NE(page.body.find("sample-book</span>"), std::string::npos);
}

// Request threads.  With one, every book is still served, each request
// after the last; a count out of range is refused before anything opens.
TEST(VserveProcess, TheThreadsOptionSetsTheRequestThreads) {
    // With a single thread the three requests use the same one, so each has to leave it fit for
    // the next.
    Server server({VORN_SAMPLE_BOOK}, 0, {"--threads", "1"});
    ASSERT_GT(server.port, 0);
    httplib::Client client("127.0.0.1", server.port);
    for (const char *target : {"/api/search?m=exact&q=apple", "/api/search?q=ringo", "/menu?b=0&s=0"}) {
        auto answer = client.Get(target);
        ASSERT_TRUE(answer) << target;
        EXPECT_EQ(answer->status, 200) << target;
    }
    const int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // 0 and 65 lie just outside the range, "4x" begins with a valid number, and the empty string
    // holds none: the whole argument has to be a number. The exit status is 2 for a wrong command
    // line, in contrast to 1 for a book or port that fails. Nothing on standard output means that
    // the server did not begin to listen.
    for (const std::string bad : {"0", "65", "-1", "4x", ""}) {
        auto refused = vorn_test::run_process({VORN_VSERVE, "--threads", bad, VORN_SAMPLE_BOOK});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_EQ(refused.err, "vserve: bad --threads count (1 to 64): " + bad + "\n");
        EXPECT_EQ(refused.out, "");
    }
}

// ---------------------------------------------------------------------------
// The previous and next entry in the book's text order.

// Five entries whose text order is not their index order (KIWI, APPLE,
// MANGO, BANANA, CHERRY in the text), MANGO reached by two words.
struct TextOrderBook {
    vorn_test::TempDir dir;
    std::vector<std::string> starts;  // the entries' positions, in text order
    std::string inside_mango;         // a position within MANGO's text

    TextOrderBook() {
        using namespace vorn_test;
        TextFileBuilder file;
        std::vector<WordEntry> words;
        for (const char *word : {"KIWI", "APPLE", "MANGO", "BANANA", "CHERRY"}) {
            // Every entry is appended in the order of the loop and starts at offset 0 of the page
            // it is given, so that order is the text order. The alphabetical order of the words is
            // a different one, which would show if neighbours were taken from the index.
            const Position at{file.append(EntryText().narrow_start().raw(full_width(word)).narrow_end().newline()
                                              .text("本文").end().bytes()),
                              0};
            words.push_back(WordEntry{full_width(word), at, at, {}});
            // The second word leads to the same position. A list of entries made from the index
            // meets MANGO twice, and it must still count once, or MANGO would be its own
            // neighbour.
            if (std::string(word) == "MANGO") {
                words.push_back(WordEntry{full_width("LIME"), at, at, {}});
                inside_mango = vorn_render::position_text(Position{at.page, 6});
            }
            // Kept as the text the server uses for positions, so the tests can both send them and
            // compare answers with them.
            starts.push_back(vorn_render::position_text(at));
        }
        add_word_index(file, IndexEntry{0x91}, words);
        write_catalog(dir.path, VORN_DISC_EB, {{jis(euc("英和")), "ENG"}});
        write_book_file(dir.path, "ENG/START", file.build());
    }
};

TEST(VserveTextOrder, EntriesLinkTheirNeighboursInTheText) {
    vserve::use_utf8_output();
    TextOrderBook book;
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, book.dir.path, "", &message)) << message;
    auto ask = [&](const std::string &path, std::multimap<std::string, std::string> params) {
        return vserve::handle_request(library, vserve::Request{"GET", path, std::move(params)});
    };
    const std::string none;
    const std::vector<std::string> &at = book.starts;
    struct Case {
        std::string position, previous, next;
    };
    const std::vector<Case> cases = {
        {at[0], none, at[1]},                 // the first entry
        {at[2], at[1], at[3]},                // one in the middle
        {at[4], at[3], none},                 // the last
        {book.inside_mango, at[2], at[3]},    // not an entry's start
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        vserve::Response api = ask("/api/entry", {{"b", "0"}, {"s", "0"}, {"p", c.position}});
        ASSERT_EQ(api.status, 200) << api.body;
        const json answer = json::parse(api.body);
        // value() gives the empty string when the key is missing, which matches `none`. The
        // contains checks below then make sure that the key is really absent at either end and not
        // present with an empty value.
        EXPECT_EQ(answer.value("prev", none), c.previous) << api.body;
        EXPECT_EQ(answer.value("next", none), c.next) << api.body;
        EXPECT_EQ(answer.contains("prev"), !c.previous.empty());
        EXPECT_EQ(answer.contains("next"), !c.next.empty());
        // The page links them without a script, keeping the way back.
        vserve::Response page = ask("/entry", {{"b", "0"}, {"s", "0"}, {"p", c.position}, {"q", "an"}, {"m", "prefix"}});
        ASSERT_EQ(page.status, 200) << page.body;
        // Writes the link as it must stand in the page, with the query and method of the search
        // carried along. With an empty target the text matches no real link, so the same
        // comparison serves the first and the last entry, and the checks after it make sure that
        // no other link with that id is there.
        auto link = [](const char *id, const std::string &to) {
            return std::string("id=\"") + id + "\" rel=\"" + id + "\" href=\"/entry?b=0&amp;s=0&amp;p=" + to +
                   "&amp;q=an&amp;m=prefix\"";
        };
        EXPECT_EQ(page.body.find(link("prev", c.previous)) != std::string::npos, !c.previous.empty()) << page.body;
        EXPECT_EQ(page.body.find(link("next", c.next)) != std::string::npos, !c.next.empty()) << page.body;
        if (c.previous.empty()) {
            EXPECT_EQ(page.body.find("id=\"prev\""), std::string::npos);
        }
        if (c.next.empty()) {
            EXPECT_EQ(page.body.find("id=\"next\""), std::string::npos);
        }
    }
    // The menu has no neighbours; the sample book's entries have.
    EXPECT_EQ(get("/menu", {{"b", "0"}, {"s", "0"}}).body.find("rel=\"next\""), std::string::npos);
    const json sun = get_json("/api/search", {{"m", "exact"}, {"q", "sun"}})["results"][0]["hits"][0];
    const json entry = get_json("/api/entry", {{"b", "0"}, {"s", "0"}, {"p", sun["position"]}});
    // The test does not know where this entry stands in the sample book. It may be the first or
    // the last, so one neighbour is enough.
    EXPECT_TRUE(entry.contains("prev") || entry.contains("next")) << entry.dump();
    vserve::close_books(library);
}

// Requests at once on a subbook not walked yet all get the same answers.
TEST(VserveTextOrder, TheOrderIsMadeOnceForRequestsAtOnce) {
    vserve::use_utf8_output();
    TextOrderBook book;
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, book.dir.path, "", &message)) << message;
    // Sized before the threads start, so each writes to an element of its own and no lock is
    // needed. No request is sent beforehand: the four have to meet the subbook in the state where
    // its order is still to be made.
    std::vector<std::string> nexts(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < nexts.size(); ++i)
        threads.emplace_back([&, i] {
            vserve::Response r = vserve::handle_request(
                library, vserve::Request{"GET", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", book.starts[1]}}});
            // Failures are not reported from inside the thread. An answer with another status
            // leaves the empty string, which the comparison after the joins turns into a failure.
            if (r.status == 200) nexts[i] = json::parse(r.body).value("next", "");
        });
    for (std::thread &t : threads) t.join();
    for (const std::string &next : nexts) EXPECT_EQ(next, book.starts[2]);
    vserve::close_books(library);
}

}  // namespace
