// Requests to library calls: parameter checks, search, entries, media and
// the JSON API.  Every parameter is checked before it reaches the library;
// nothing in a request becomes a file path.
#include "routes.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "fulltext.h"
#include "pages.h"
#include "lookup.h"
#include "render.h"
#include "text.h"

namespace vserve {

namespace {

using nlohmann::json;

// Repeated names count too, since the multimap keeps each one. handle_request tests this before it
// takes a worker.
constexpr std::size_t max_params = 16;
constexpr std::size_t max_word_bytes = VORN_WORD_BUFFER_SIZE - 1;
constexpr int default_count = 20;
constexpr int max_count = 100;
// With max_count this bounds the ranking a look-up may ask for: 100000 + 100 + 1 hits at most.
constexpr int max_first = 100000;

// Thrown by the parameter checks at whatever depth they run, so that they can return plain values.
// handle_request turns it into a 400 with `why` as the body, so the text is seen by the client.
struct BadRequest {
    std::string why;
};

// Sent as plain text, so messages that quote the library need no HTML escaping here.
Response text_response(int status, const std::string &message) {
    Response response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = message + "\n";
    return response;
}

// Compact output, with non-ASCII text left as UTF-8. The status stays at the Response's default; a
// caller with another one sets it afterwards, as api_search does.
Response json_response(const json &value) {
    Response response;
    response.content_type = "application/json";
    // Invalid bytes from a damaged book become U+FFFD rather than an exception.
    response.body = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return response;
}

// nullptr means absent, which callers keep apart from an empty value. The pointer leads into
// request.params and lives no longer than the request. A repeated name is refused rather than one
// value picked: "b=0&b=1" is a 400.
const std::string *param(const Request &request, const char *name) {
    auto range = request.params.equal_range(name);
    if (range.first == range.second) return nullptr;
    if (std::next(range.first) != range.second) throw BadRequest{std::string("repeated parameter ") + name};
    return &range.first->second;
}

// A decimal number in [low, high], nothing else.
int number_param(const Request &request, const char *name, int low, int high, int fallback) {
    const std::string *value = param(request, name);
    // The fallback is not held to the range, so a caller can pass -1 to tell a missing parameter
    // from any valid number.
    if (value == nullptr) return fallback;
    // Ten digits make at most 9999999999, which a long long holds, so the range can be tested once
    // after the loop. After that test the value lies between two ints and the cast loses nothing.
    if (value->empty() || value->size() > 10) throw BadRequest{std::string("bad ") + name};
    long long n = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') throw BadRequest{std::string("bad ") + name};
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) throw BadRequest{std::string(name) + " out of range"};
    return int(n);
}

// "page:offset" in hexadecimal, as the shell writes it.
Position position_param(const Request &request, const char *name) {
    const std::string *value = param(request, name);
    if (value == nullptr) throw BadRequest{std::string("missing ") + name};
    Position position;
    // A good position returns from inside the switch; a malformed one leaves it for the throw
    // below.
    switch (parse_position(*value, &position)) {
    case PositionCheck::ok: return position;
    case PositionCheck::out_of_range: throw BadRequest{std::string(name) + " out of range"};
    case PositionCheck::bad: break;
    }
    throw BadRequest{std::string("bad ") + name};
}

// Works on bytes, so one character may become several escapes: U+3042, the bytes E3 81 82, becomes
// "%E3%81%82". A space becomes "%20". The result holds no quote, ampersand or angle bracket, so
// callers put it into HTML attributes as it is.
std::string url_encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: with a signed char, bytes from 0x80 up would be negative and c
    // >> 4 would index before the digits.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}


// The number of a served book (b) and of one of its subbooks (s), checked.
int book_number(const Library &library, const Request &request) {
    // Without this test an empty library would give the range 0 to -1, and every number would be
    // reported as out of range.
    if (library.books.empty()) throw BadRequest{"no books"};
    int b = number_param(request, "b", 0, int(library.books.size()) - 1, -1);
    if (b < 0) throw BadRequest{"missing b"};
    return b;
}

// The number is an index into this book's subbooks, so it is only good together with the book it
// was checked against.
int subbook_number(const ServedBook &book, const Request &request) {
    if (book.subbooks.empty()) throw BadRequest{"the book has no subbooks"};
    int s = number_param(request, "s", 0, int(book.subbooks.size()) - 1, -1);
    if (s < 0) throw BadRequest{"missing s"};
    return s;
}

// The reference leads into the worker's own library, so it must not be kept beyond the request;
// media_stream keeps indices for that reason.
ServedBook &book_param(Library &library, const Request &request) {
    return *library.books[std::size_t(book_number(library, request))];
}

const ServedSubbook &subbook_param(ServedBook &book, const Request &request) {
    return book.subbooks[std::size_t(subbook_number(book, request))];
}

enum class Method { lookup, prefix, exact, endword, keyword, fulltext };

// Some methods have two spellings on the way in, but method_name writes just one: "m=suffix" is
// taken as endword, and the links and JSON made from it say "endword".
Method method_param(const Request &request) {
    const std::string *value = param(request, "m");
    if (value == nullptr || *value == "lookup") return Method::lookup;
    if (*value == "prefix" || *value == "word") return Method::prefix;
    if (*value == "exact") return Method::exact;
    if (*value == "endword" || *value == "suffix") return Method::endword;
    if (*value == "keyword") return Method::keyword;
    if (*value == "fulltext") return Method::fulltext;
    throw BadRequest{"unknown method"};
}

// A search method of a request, checked against what the library can do.
Method search_method(const Library &library, const Request &request) {
    Method method = method_param(request);
    // Refused here as a bad request, before any search starts, so run_fulltext is reached only
    // when the library has full text.
    if (method == Method::fulltext && !have_fulltext(library)) throw BadRequest{"full-text search needs --database"};
    return method;
}

const char *method_name(Method method) {
    switch (method) {
    case Method::lookup: return "lookup";
    case Method::prefix: return "prefix";
    case Method::exact: return "exact";
    case Method::endword: return "endword";
    case Method::keyword: return "keyword";
    case Method::fulltext: return "fulltext";
    }
    return "prefix";
}

std::string words_param(const Request &request) {
    const std::string *value = param(request, "q");
    if (value == nullptr) return "";
    // The limit applies to the decoded bytes, and is tested before the UTF-8 check so that
    // overlong words are not scanned. An absent "q" and an empty one both give "", for which
    // run_search lists nothing.
    if (value->size() > max_word_bytes * 5 + 4) throw BadRequest{"the words are too long"};
    if (!vorn_render::valid_utf8(*value)) throw BadRequest{"the words are not UTF-8"};
    return *value;
}

// The searches build this with positional braces (text position, heading position, heading), so
// the order of the first three fields matters. A rank above 0 is what results_json and search_page
// test before they show the look-up fields.
struct Listed {
    Position position;          // of the text
    Position heading_position;
    std::string heading;
    // Look-ups only (rank 0 otherwise): the place in the ranking, how the
    // entry was reached and why, and its first words.
    int rank = 0;
    std::string match{}, reason{}, preview{};
};

// Both numbers are indices into library.books and its subbooks, used later without another check,
// so a result must be read against the library that produced it. `more` says that hits exist
// beyond the page.
struct SubbookResult {
    int book, subbook;
    std::vector<Listed> hits;
    bool more = false;
};

// The results of a search, and what went wrong when it could not finish:
// the hits listed before a failure are kept.
struct SearchOutcome {
    std::vector<SubbookResult> results;
    // Any status other than 200 comes with `error` filled; results may still hold hits, and both
    // the page and the JSON show them beside the error.
    int status = 200;
    std::string error;
};

// Splits keywords at blanks (ASCII and ideographic).
std::vector<std::string> split_words(const std::string &words) {
    // Runs of blanks yield no empty words: " a  b " gives "a" and "b". The ideographic space is
    // the three bytes E3 80 80; as words_param has checked the UTF-8, these cannot match in the
    // middle of another character. Adding 2 to i, with the loop's own step, passes all three.
    std::vector<std::string> list;
    std::string current;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == ' ' || words[i] == '\t') {
            if (!current.empty()) list.push_back(current);
            current.clear();
        } else if (words.compare(i, 3, "\xE3\x80\x80") == 0) {
            if (!current.empty()) list.push_back(current);
            current.clear();
            i += 2;
        } else {
            current += words[i];
        }
    }
    if (!current.empty()) list.push_back(current);
    return list;
}

// Runs the search in one subbook.  The subbook may not answer (no such
// index, a word the book cannot hold): that is no result, not a failure of
// the request.  A hit list that fails part way (a damaged index) is a
// failure, with the hits listed before it.
enum class SubbookSearch { none, listed, failed };

SubbookSearch search_subbook(ServedBook &book, const ServedSubbook &subbook, Method method,
                             const std::string &words, int first, int count, SubbookResult *result) {
    // Must come first: the searches below are given only the book, so they work on whichever
    // subbook was selected last.
    if (!select_subbook(book, subbook)) return SubbookSearch::none;
    int status = -1;
    if (method == Method::keyword) {
        std::vector<std::string> list = split_words(words);
        if (list.empty() || list.size() > VORN_MAX_MULTI_ENTRIES) return SubbookSearch::none;
        // The pointers lead into the strings of `list`, which must stay unchanged until the search
        // call returns. The call gets no count, so the null pointer ends the array.
        std::vector<const char *> pointers;
        for (const std::string &word : list) pointers.push_back(word.c_str());
        pointers.push_back(nullptr);
        status = vorn_search_keyword(&book.book, pointers.data());
    } else {
        switch (method) {
        case Method::prefix: status = vorn_search_word(&book.book, words.c_str()); break;
        case Method::exact: status = vorn_search_exactword(&book.book, words.c_str()); break;
        case Method::endword: status = vorn_search_endword(&book.book, words.c_str()); break;
        // Look-ups and full-text searches are sent elsewhere by run_search. Should one arrive
        // here, status stays -1 and the subbook gives no result.
        default: break;
        }
    }
    if (status < 0) return SubbookSearch::none;
    Hit hits[64];
    int n = 0;
    std::set<std::pair<int, int>> seen;
    // Hits come in batches of up to 64 until an empty batch ends the list. `seen` and `n` live
    // outside the loop, so duplicates are recognised and the skipping goes on across batches.
    for (;;) {
        int got = vorn_hit_list(&book.book, hits, 64);
        if (got < 0) return SubbookSearch::failed;
        if (got == 0) break;
        for (int i = 0; i < got; ++i) {
            // One entry is listed once, however many keys lead to it.
            if (!seen.insert({hits[i].text.page, hits[i].text.offset}).second) continue;
            // n counts distinct entries only, as duplicates are dropped before it grows; otherwise
            // the pages of one search would overlap or leave gaps. With first 20 and count 20,
            // entries 0 to 19 are skipped and 20 to 39 kept.
            if (n++ < first) continue;
            // The page is full and one more distinct entry has turned up, so there is a next page.
            // Testing before the push keeps that extra entry out of the result.
            if (int(result->hits.size()) == count) {
                result->more = true;
                return SubbookSearch::listed;
            }
            // Headings are read once the hit list is read out.
            result->hits.push_back(Listed{hits[i].text, hits[i].heading, ""});
        }
    }
    return SubbookSearch::listed;
}

// The look-up: one ranking over every subbook; runs of hits of one subbook
// make its groups, in rank order.
SearchOutcome run_lookup(Library &library, const std::string &words, int first, int count,
                         std::optional<int> only_book, std::optional<int> only_subbook) {
    SearchOutcome outcome;
    std::vector<vorn_lookup::Source> sources;
    // Runs parallel to `sources`: a hit's source number indexes both, so the two must be filled
    // together and in the same order.
    std::vector<std::pair<int, int>> numbers;
    for (std::size_t b = 0; b < library.books.size(); ++b) {
        if (only_book && int(b) != *only_book) continue;
        ServedBook &book = *library.books[b];
        for (std::size_t s = 0; s < book.subbooks.size(); ++s) {
            if (only_subbook && int(s) != *only_subbook) continue;
            sources.push_back({&book.book, book.subbooks[s].code, book.name});
            numbers.push_back({int(b), int(s)});
        }
    }
    if (sources.empty()) return outcome;
    // The worker's own look-up state, as its books are its own.
    if (!library.lookup) {
        // Made on the first look-up and kept in the library for later ones, so this set-up runs
        // once for each worker's library.
        vorn_lookup::Options options;
        options.warn = [](const std::string &why) { std::fprintf(stderr, "vserve: %s\n", why.c_str()); };
        library.lookup = std::make_unique<vorn_lookup::Lookup>(options);
    }
    vorn_lookup::Lookup &lookup = *library.lookup;
    // Set on every run, as the kept object still has the values of the request before. One hit
    // beyond the page is asked for, to learn whether more follow: first 20 and count 20 ask for
    // 41.
    lookup.options().limit = std::size_t(first) + std::size_t(count) + 1;
    lookup.options().preview_length = 80;
    std::vector<vorn_lookup::Hit> hits;
    std::string error;
    // A query the layer cannot look up (blank, say) finds nothing.
    if (lookup.run(words, sources, hits, &error) < 0) return outcome;
    // A damaged index: the hits found stand, and the answer is an error.
    if (!lookup.damage().empty()) {
        // No return here: the hits found are still grouped below, and the answer carries them
        // together with the 500.
        outcome.status = 500;
        outcome.error = "an index cannot be read: " + lookup.damage();
    }
    std::vector<SubbookResult> &results = outcome.results;
    for (std::size_t i = std::size_t(first); i < hits.size() && i < std::size_t(first) + std::size_t(count); ++i) {
        const vorn_lookup::Hit &hit = hits[i];
        const auto [b, s] = numbers[hit.source];
        // Only the last group is compared, so that the rank order survives: hits from subbooks A,
        // A, B, A make three groups, and A appears twice.
        if (results.empty() || results.back().book != b || results.back().subbook != s)
            results.push_back(SubbookResult{b, s, {}, false});
        Listed listed{hit.text, hit.heading, hit.heading_text};
        listed.rank = hit.rank;
        listed.match = vorn_lookup::match_name(hit.match);
        listed.reason = hit.reason;
        listed.preview = hit.preview;
        results.back().hits.push_back(std::move(listed));
    }
    // True only when the extra hit asked for above came back. The mark goes on the last group, and
    // stands for the whole ranking rather than for that subbook.
    if (hits.size() > std::size_t(first) + std::size_t(count) && !results.empty()) results.back().more = true;
    return outcome;
}

// Full-text search, ranked over every subbook at once and grouped by
// subbook in that order, on the worker's own connection.
SearchOutcome run_fulltext(Library &library, const std::string &words, int first, int count,
                           std::optional<int> only_book, std::optional<int> only_subbook) {
    SearchOutcome outcome;
    std::vector<FulltextHit> hits;
    bool more = false;
    // Unlike a look-up, a search that fails here gives no hits, only the status and the message.
    switch (search_fulltext(library, words, first, count, &hits, &more)) {
    case FulltextStatus::ok: break;
    case FulltextStatus::too_long: return SearchOutcome{{}, 503, "the full-text search took too long"};
    case FulltextStatus::failed: return SearchOutcome{{}, 500, "the full-text search failed"};
    }
    std::vector<SubbookResult> &results = outcome.results;
    for (const FulltextHit &hit : hits) {
        if ((only_book && hit.book != *only_book) || (only_subbook && hit.subbook != *only_subbook)) continue;
        // All the hits of a subbook go into one group, placed where its first hit came: A, B, A
        // gives A with two hits, then B. This differs from run_lookup, which would start a third
        // group.
        auto group = std::find_if(results.begin(), results.end(), [&](const SubbookResult &r) {
            return r.book == hit.book && r.subbook == hit.subbook;
        });
        // insert returns an iterator to the new group, which is needed because growing the vector
        // may invalidate the old one.
        if (group == results.end()) group = results.insert(results.end(), SubbookResult{hit.book, hit.subbook, {}, false});
        // The hit has a single position, which fills both fields. The heading text comes with it,
        // so no heading is read from the book afterwards, and rank stays 0.
        group->hits.push_back(Listed{hit.position, hit.position, hit.heading});
    }
    if (more && !results.empty()) results.back().more = true;
    return outcome;
}

SearchOutcome run_search(Library &library, const Request &request, Method method, const std::string &words) {
    // Every parameter is checked before the words are looked at, so a bad one gives a 400 even
    // when there is nothing to search for.
    int first = number_param(request, "first", 0, max_first, 0);
    int count = number_param(request, "count", 1, max_count, default_count);
    std::optional<int> only_book, only_subbook;
    // The book filter's "in=B:S" (empty: every book) or b and s.
    if (const std::string *in = param(request, "in"); in != nullptr && !in->empty()) {
        if (param(request, "b") != nullptr || param(request, "s") != nullptr) throw BadRequest{"in with b or s"};
        const std::size_t colon = in->find(':');
        if (colon == std::string::npos) throw BadRequest{"bad in"};
        // A scratch request lets both halves go through the same checks as b and s: "in=1:0"
        // becomes b=1 and s=0, with the same ranges and messages.
        Request parts;
        parts.params = {{"b", in->substr(0, colon)}, {"s", in->substr(colon + 1)}};
        only_book = book_number(library, parts);
        only_subbook = subbook_number(*library.books[std::size_t(*only_book)], parts);
    }
    if (param(request, "b") != nullptr) only_book = book_number(library, request);
    if (param(request, "s") != nullptr) {
        // A subbook number means nothing without its book, so it is refused rather than applied to
        // each book in turn.
        if (!only_book) throw BadRequest{"s needs b"};
        only_subbook = subbook_number(*library.books[std::size_t(*only_book)], request);
    }
    SearchOutcome outcome;
    if (words.empty()) return outcome;
    if (method == Method::lookup) return run_lookup(library, words, first, count, only_book, only_subbook);
    if (method == Method::fulltext) return run_fulltext(library, words, first, count, only_book, only_subbook);
    // The remaining methods have no common ranking: each subbook is searched by itself, and first
    // and count apply to each one. With count 20 and three subbooks, up to 60 hits may come back.
    for (std::size_t b = 0; b < library.books.size(); ++b) {
        if (only_book && int(b) != *only_book) continue;
        ServedBook &book = *library.books[b];
        for (std::size_t s = 0; s < book.subbooks.size(); ++s) {
            if (only_subbook && int(s) != *only_subbook) continue;
            SubbookResult result{int(b), int(s), {}, false};
            const SubbookSearch searched = search_subbook(book, book.subbooks[s], method, words, first, count, &result);
            if (searched == SubbookSearch::failed) {
                // The library's message is taken at once, before the headings below call into the
                // library again.
                outcome.status = 500;
                outcome.error = "the index of " + book.name + "/" + book.subbooks[s].directory +
                                " cannot be read: " + vorn_error_message();
            }
            // A heading that cannot be read leaves its hit in the list with an empty heading,
            // since the entry itself may still open.
            for (Listed &hit : result.hits)
                if (!read_heading(book, hit.heading_position, &hit.heading)) hit.heading.clear();
            // Hits found before a failure are added first, then the search stops: later subbooks
            // are not tried.
            if (!result.hits.empty()) outcome.results.push_back(std::move(result));
            if (searched == SubbookSearch::failed) return outcome;
        }
    }
    return outcome;
}

// The ids are the indices that the parameters b and s take, and the method names are ones that
// method_param accepts, so a client can send both back unchanged.
json books_json(Library &library) {
    json list = json::array();
    for (std::size_t b = 0; b < library.books.size(); ++b) {
        ServedBook &book = *library.books[b];
        json subbooks = json::array();
        for (std::size_t s = 0; s < book.subbooks.size(); ++s) {
            const ServedSubbook &subbook = book.subbooks[s];
            json methods = json::array();
            // The comma makes one statement of the two calls, so both depend on the test; a
            // semicolon between them would list "exact" for every subbook.
            if (subbook.word) methods.push_back("prefix"), methods.push_back("exact");
            if (subbook.endword) methods.push_back("endword");
            if (subbook.keyword) methods.push_back("keyword");
            // For a map path without a slash rfind gives npos, and npos + 1 wraps to 0, so the
            // whole name is kept.
            subbooks.push_back({{"id", s},
                                {"directory", subbook.directory},
                                {"title", subbook.title},
                                {"methods", methods},
                                {"menu", subbook.menu},
                                {"copyright", subbook.copyright},
                                // By name: the path would show the user's directories.
                                {"map", subbook.map_path.empty() ? json(nullptr) : json(subbook.map_path.substr(subbook.map_path.rfind('/') + 1))},
                                {"map_entries", subbook.map_entries}});
        }
        list.push_back({{"id", b}, {"name", book.name}, {"subbooks", subbooks}});
    }
    return {{"books", list}, {"fulltext", have_fulltext(library)}};
}

json results_json(Library &library, const std::vector<SubbookResult> &results) {
    json list = json::array();
    for (const SubbookResult &result : results) {
        ServedBook &book = *library.books[std::size_t(result.book)];
        const ServedSubbook &subbook = book.subbooks[std::size_t(result.subbook)];
        json hits = json::array();
        for (const Listed &hit : result.hits) {
            json h = {{"position", vorn_render::position_text(hit.position)}, {"heading", hit.heading}};
            // A client sees these four fields only in look-up results and must not count on them
            // for other methods.
            if (hit.rank > 0) {
                h["rank"] = hit.rank;
                h["match"] = hit.match;
                h["reason"] = hit.reason;
                h["preview"] = hit.preview;
            }
            hits.push_back(std::move(h));
        }
        list.push_back({{"book", result.book},
                        {"book_name", book.name},
                        {"subbook", result.subbook},
                        {"title", subbook.title},
                        {"hits", hits},
                        {"more", result.more}});
    }
    return list;
}

Response api_search(Library &library, const Request &request) {
    Method method = search_method(library, request);
    std::string words = words_param(request);
    SearchOutcome outcome = run_search(library, request, method, words);
    json answer = {{"method", method_name(method)}, {"words", words}, {"results", results_json(library, outcome.results)}};
    // A failed search still answers with the JSON and its partial results; "error" is present only
    // then, so a client can test for it.
    if (outcome.status != 200) answer["error"] = outcome.error;
    Response response = json_response(answer);
    response.status = outcome.status;
    return response;
}

// The subbook selected and the entry read, for /entry and /api/entry, with
// the entries before and after it in the text (none for the menu and the
// copyright page).  False with *error, the library's message, when the
// entry cannot be read.
bool entry_html(Library &library, const Request &request, int *b, int *s, Position *position,
                std::string *html, TextNeighbours *around, std::string *error) {
    *b = book_number(library, request);
    ServedBook &book = *library.books[std::size_t(*b)];
    *s = subbook_number(book, request);
    const ServedSubbook &subbook = book.subbooks[std::size_t(*s)];
    bool menu = request.path == "/menu" || request.path == "/copyright";
    if (!menu) *position = position_param(request, "p");
    bool ok = select_subbook(book, subbook);
    if (ok && menu)
        ok = (request.path == "/menu" ? vorn_menu(&book.book, position) : vorn_copyright(&book.book, position)) >= 0;
    ok = ok && render_entry(book, *position, EntryLinks{*b, *s}, html);
    if (!ok) *error = vorn_error_message();
    if (ok && !menu) *around = text_neighbours(book, subbook, *position);
    return ok;
}

Response api_entry(Library &library, const Request &request) {
    int b, s;
    Position position;
    std::string html, error;
    TextNeighbours around;
    if (!entry_html(library, request, &b, &s, &position, &html, &around, &error))
        return text_response(404, "no entry: " + error);
    json answer = {{"book", b}, {"subbook", s}, {"position", vorn_render::position_text(position)}, {"html", html}};
    // At either end of the text the field is left out, not sent empty, so a client tests whether
    // it is there.
    if (around.has_previous) answer["prev"] = vorn_render::position_text(around.previous);
    if (around.has_next) answer["next"] = vorn_render::position_text(around.next);
    return json_response(answer);
}

Response entry_page(Library &library, const Request &request) {
    int b, s;
    Position position;
    std::string html, error;
    TextNeighbours around;
    if (!entry_html(library, request, &b, &s, &position, &html, &around, &error))
        return text_response(404, "no entry: " + error);
    Response response;
    // The indices need no check here: entry_html has tested both, and would have thrown for a bad
    // one.
    const ServedSubbook &subbook = library.books[std::size_t(b)]->subbooks[std::size_t(s)];
    // The way back to the results the entry was opened from; a method this
    // server does not know goes back to the default one.  The previous and
    // next entry keep it.
    std::string back = "/", keep;
    // Words that are not UTF-8 are dropped rather than refused: the entry is still shown, its way
    // back is "/" and `keep` stays empty.
    if (const std::string *words = param(request, "q"); words != nullptr && vorn_render::valid_utf8(*words)) {
        Method method = Method::prefix;
        try {
            method = method_param(request);
        } catch (const BadRequest &) {
        }
        // For the words "a b" and the method exact, `keep` is "&q=a%20b&m=exact" and `back` is
        // "/?q=a%20b&m=exact", the first ampersand being cut off.
        keep = "&q=" + url_encode(*words) + "&m=" + method_name(method);
        back = "/?" + keep.substr(1);
    }
    // An empty address is how page_entry learns that there is no neighbour on that side. The
    // others end with `keep`, so stepping through entries does not lose the search.
    auto step = [&](bool has, const Position &to) {
        if (!has) return std::string();
        return "/entry?b=" + std::to_string(b) + "&s=" + std::to_string(s) + "&p=" + vorn_render::position_text(to) + keep;
    };
    response.body = page_entry(subbook.title, html, b, s, subbook.menu, subbook.copyright, back,
                               step(around.has_previous, around.previous), step(around.has_next, around.next));
    return response;
}

// The longest text one segmentation request takes, in bytes; the reading
// view sends a long text in pieces of this size or less.
constexpr std::size_t max_segment_bytes = 3000;

Response api_segment(const Request &request) {
    const std::string *text = param(request, "t");
    if (text == nullptr) throw BadRequest{"missing t"};
    // The size is tested first, so the two scans and the segmenter only see text of at most
    // max_segment_bytes.
    if (text->size() > max_segment_bytes) throw BadRequest{"the text is too long: send it in pieces"};
    if (!vorn_render::valid_utf8(*text)) throw BadRequest{"the text is not UTF-8"};
    // Tab, line feed and carriage return are let through, as a pasted text has them; other bytes
    // below 0x20, and 0x7F, are refused.
    for (unsigned char c : *text)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) throw BadRequest{"control characters in the text"};
    std::vector<vorn_lookup::Segment> segments;
    std::string error;
    // By now the text has passed every check, so a failure is put down to the service (503), not
    // to the request.
    if (vorn_lookup::segment_text(*text, segments, &error) < 0) return text_response(503, error);
    json list = json::array();
    for (const vorn_lookup::Segment &segment : segments) {
        json piece = {{"t", segment.surface}};
        // "b" and "p" come together or not at all, so a client must be ready for pieces with "t"
        // alone.
        if (!segment.base.empty()) piece["b"] = segment.base, piece["p"] = segment.pos;
        list.push_back(std::move(piece));
    }
    return json_response({{"segments", list}});
}

// The options of the book filter: every subbook, as "b:s".
std::string book_options(const Library &library, const Request &request) {
    // The request's value is only compared with the values built here and is never written to the
    // page. Titles and book names do go into it, and are escaped.
    const std::string *in = param(request, "in");
    const std::string chosen = in == nullptr ? "" : *in;
    std::string options = std::string("<option value=\"\"") + (chosen.empty() ? " selected" : "") + ">all books</option>\n";
    for (std::size_t i = 0; i < library.books.size(); ++i) {
        const ServedBook &book = *library.books[i];
        for (std::size_t j = 0; j < book.subbooks.size(); ++j) {
            const std::string value = std::to_string(i) + ":" + std::to_string(j);
            options += "<option value=\"" + value + "\"" + (chosen == value ? " selected" : "") + ">" +
                       html_escape(book.subbooks[j].title + " (" + book.name + ")") + "</option>\n";
        }
    }
    return options;
}

Response search_page(Library &library, const Request &request) {
    Method method = search_method(library, request);
    std::string words = words_param(request);
    SearchOutcome outcome = run_search(library, request, method, words);
    const std::vector<SubbookResult> &results = outcome.results;
    // run_search has already checked both, so these calls cannot throw. They are read again
    // because the list is numbered from first + 1 and the "more" link needs them.
    const int first = number_param(request, "first", 0, max_first, 0);
    const int count = number_param(request, "count", 1, max_count, default_count);
    // What every link of the listing ends with: the way back to these results.
    const std::string link_end = "&amp;q=" + url_encode(words) + "&amp;m=" + method_name(method) + "\">";
    // One list in the order found (ranked for a look-up), each hit labelled
    // with its book and subbook.
    std::string listing = "<ol id=\"hits\" class=\"hits\" start=\"" + std::to_string(first + 1) + "\">\n";
    bool more = false;
    for (const SubbookResult &result : results) {
        ServedBook &book = *library.books[std::size_t(result.book)];
        const ServedSubbook &subbook = book.subbooks[std::size_t(result.subbook)];
        const std::string label = "<span class=\"label\">" + html_escape(subbook.title) + " · " + html_escape(book.name) + "</span>";
        more = more || result.more;
        for (const Listed &hit : result.hits) {
            // The fixed text takes 23 characters and the two numbers at most 10 each, which leaves
            // 52 for the position and one for the NUL. snprintf would cut a longer address rather
            // than write past the end.
            char href[96];
            std::snprintf(href, sizeof href, "/entry?b=%d&amp;s=%d&amp;p=%s", result.book, result.subbook,
                          vorn_render::position_text(hit.position).c_str());
            listing += std::string("<li><a class=\"hit\" href=\"") + href + link_end + html_escape(hit.heading) + "</a> " + label;
            if (hit.rank > 0) {
                listing += "<div class=\"reason\">" + html_escape(hit.reason) + "</div>";
                if (!hit.preview.empty()) listing += "<div class=\"preview\">" + html_escape(hit.preview) + "</div>";
            }
            listing += "</li>\n";
        }
    }
    listing += "</ol>\n";
    if (more) {
        // Without the script, "more" is the next page of the same search.
        std::string next = "/?q=" + url_encode(words) + "&amp;m=" + method_name(method) +
                           "&amp;first=" + std::to_string(first + count) + "&amp;count=" + std::to_string(count);
        // Carries the book filter along, without which the next page would search all the books.
        // From first 20 and count 20 the link goes on at first 40.
        if (const std::string *in = param(request, "in")) next += "&amp;in=" + url_encode(*in);
        listing += "<p><a id=\"more\" class=\"more\" href=\"" + next + "\">more</a></p>\n";
    }
    // After a failure the hits found stay, with the message below them. The "no entries" line
    // replaces the whole list, and appears only when there were words; a page opened without a
    // search shows an empty list.
    if (outcome.status != 200)
        listing += "<p class=\"error\">" + html_escape(outcome.error) + "</p>\n";
    else if (!words.empty() && results.empty())
        listing = "<p class=\"none\">No entries found.</p>\n";
    Response response;
    response.status = outcome.status;
    response.body = page_search(words, method_name(method), listing, have_fulltext(library), book_options(library, request));
    return response;
}

Response gaiji_image(Library &library, const Request &request) {
    ServedBook &book = book_param(library, request);
    const ServedSubbook &subbook = subbook_param(book, request);
    const std::string *code_text = param(request, "c");
    // The size test comes first, so that the first character exists. The form is one letter and
    // four hexadecimal digits: "ha121" asks for the narrow character 0xA121, "za121" for the wide
    // one.
    if (code_text == nullptr || code_text->size() != 5 || ((*code_text)[0] != 'h' && (*code_text)[0] != 'z'))
        throw BadRequest{"bad c"};
    long long code;
    if (!parse_hex(std::string_view(*code_text).substr(1), 4, &code)) throw BadRequest{"bad c"};
    bool narrow = (*code_text)[0] == 'h';
    // The fonts belong to the selected subbook, so this must come before the font list is read.
    if (!select_subbook(book, subbook)) return text_response(404, "no such subbook");
    // The smallest font the subbook has: the page scales it to the text.
    FontCode fonts[VORN_MAX_FONTS];
    int count = vorn_font_list(&book.book, fonts);
    // Also guards the line below: on an empty range min_element returns its end, which must not be
    // read.
    if (count <= 0) return text_response(404, "no font");
    FontCode font = *std::min_element(fonts, fonts + count);
    // The font is a setting of the book, which an earlier request may have left on another size;
    // it is changed only when it differs.
    if (vorn_font(&book.book) != font && vorn_set_font(&book.book, font) < 0)
        return text_response(404, "no font");
    // 288 bytes, room for 48 by 48 pixels at one bit each.
    char bitmap[48 * 48 / 8];
    int result = narrow ? vorn_narrow_font_character_bitmap(&book.book, int(code), bitmap)
                        : vorn_wide_font_character_bitmap(&book.book, int(code), bitmap);
    if (result < 0) return text_response(404, "no such character");
    int width = narrow ? vorn_narrow_font_width(&book.book) : vorn_wide_font_width(&book.book);
    int height = font;
    // Given the size the library states for this font, then cut below to the length actually
    // written, so no padding bytes are sent.
    std::string gif(std::size_t(narrow ? vorn_narrow_font_gif_size(font) : vorn_wide_font_gif_size(font)), '\0');
    int length = vorn_bitmap_to_gif(gif.data(), bitmap, width, height);
    if (length < 0) return text_response(500, "cannot make the image");
    gif.resize(std::size_t(length));
    Response response;
    response.content_type = "image/gif";
    response.body = std::move(gif);
    return response;
}

// A picture or sound, streamed: each piece is read by a worker taken for
// it (the answer outlives the request's own), which selects the subbook.
Response media_stream(Library &library, const Request &request, long length, const char *type,
                      std::function<int(Book *, long, char *, int)> read) {
    Response response;
    response.content_type = type;
    response.stream_length = length;
    // The library passed in is a worker's copy, held only while the request runs, whereas the
    // stream is read later. The closure therefore keeps the origin and two indices, never a
    // reference to a book; the origin must outlive the response.
    Library *origin = &origin_of(library);
    const std::size_t b = std::size_t(book_number(library, request));
    const std::size_t s = std::size_t(subbook_number(*library.books[b], request));
    response.stream = [origin, b, s, read](long offset, char *buffer, long count) -> long {
        // Each piece may come from a different worker, whose book may have another subbook
        // selected, so the selection is made anew every time. The worker is given up when the
        // piece has been read.
        Worker worker = take_worker(*origin);
        if (worker.get() == nullptr) return -1;
        ServedBook &served = *worker.get()->books[b];
        if (!select_subbook(served, served.subbooks[s])) return -1;
        // The reader takes an int, so a larger count is cut to INT_MAX and the piece comes back
        // shorter than asked for.
        return read(&served.book, offset, buffer, int(std::min(count, long(INT_MAX))));
    };
    return response;
}

Response picture(Library &library, const Request &request) {
    ServedBook &book = book_param(library, request);
    const ServedSubbook &subbook = subbook_param(book, request);
    Position position = position_param(request, "p");
    // Needed for the length and the first bytes read here; the stream selects the subbook again
    // for itself.
    if (!select_subbook(book, subbook)) return text_response(404, "no such subbook");
    int length = vorn_color_picture_length(&book.book, &position);
    if (length < 0) return text_response(404, std::string("no picture: ") + vorn_error_message());
    // The type comes from the file's first bytes, never from the request.
    char magic[2] = {0, 0};
    // The result is not tested: the array starts as zeros, so picture_kind gets defined bytes even
    // when nothing was read. A kind that is neither BMP nor JPEG goes out as plain bytes.
    vorn_read_color_picture(&book.book, &position, 0, magic, 2);
    const int kind = vorn_render::picture_kind(magic, sizeof magic);
    const char *type = kind == vorn_render::media_bmp    ? "image/bmp"
                       : kind == vorn_render::media_jpeg ? "image/jpeg"
                                                         : "application/octet-stream";
    // The position is captured by value because the closure runs after this function has returned.
    // The length came from an int, so offsets within it fit the cast.
    return media_stream(library, request, length, type, [position](Book *b, long offset, char *buffer, int count) {
        return vorn_read_color_picture(b, &position, int(offset), buffer, count);
    });
}

Response sound(Library &library, const Request &request) {
    ServedBook &book = book_param(library, request);
    const ServedSubbook &subbook = subbook_param(book, request);
    const std::string *kind_text = param(request, "k");
    // A missing "k" and an unknown one both end as -1 and are refused; only "wave" and "midi"
    // reach the library.
    int kind = kind_text == nullptr ? -1 : *kind_text == "wave" ? VORN_MEDIA_WAVE : *kind_text == "midi" ? VORN_MEDIA_MIDI : -1;
    if (kind < 0) throw BadRequest{"bad k"};
    // A sound is given by two positions, its start "f" and its end "l"; both are required.
    Position first = position_param(request, "f"), last = position_param(request, "l");
    if (!select_subbook(book, subbook)) return text_response(404, "no such subbook");
    int length = vorn_sound_length(&book.book, kind, &first, &last);
    if (length < 0) return text_response(404, std::string("no sound: ") + vorn_error_message());
    Response response = media_stream(library, request, length, kind == VORN_MEDIA_WAVE ? "audio/wav" : "audio/midi",
                                     [kind, first, last](Book *b, long offset, char *buffer, int count) {
                                         return vorn_read_sound(b, kind, &first, &last, int(offset), buffer, count);
                                     });
    // Only MIDI gets a file name, made from its kind and start position, so nothing from the
    // request's text enters it directly.
    if (kind == VORN_MEDIA_MIDI) response.file_name = vorn_render::media_file_name(kind, first);
    return response;
}

// Paths are compared whole, after decoding, so a trailing slash or an unknown name falls through
// to the 404. A BadRequest thrown by a handler passes through to handle_request.
Response route(Library &library, const Request &request) {
    const std::string &path = request.path;
    if (path == "/static/style.css") {
        Response response;
        response.content_type = "text/css; charset=utf-8";
        response.body = style_css();
        return response;
    }
    if (path == "/static/app.js") {
        Response response;
        response.content_type = "text/javascript; charset=utf-8";
        response.body = app_js();
        return response;
    }
    if (path == "/api/books") return json_response(books_json(library));
    if (path == "/" || path == "/index.html") return search_page(library, request);
    if (path == "/api/search") return api_search(library, request);
    if (path == "/entry" || path == "/menu" || path == "/copyright") return entry_page(library, request);
    if (path == "/api/entry") return api_entry(library, request);
    if (path == "/api/segment") return api_segment(request);
    if (path == "/read") {
        Response response;
        response.body = page_read();
        return response;
    }
    if (path == "/media/gaiji") return gaiji_image(library, request);
    if (path == "/media/picture") return picture(library, request);
    if (path == "/media/sound") return sound(library, request);
    return text_response(404, "not found");
}

}  // namespace

Response handle_request(Library &library, const Request &request) {
    // Both tests need no books, so they are made before a worker is taken.
    if (request.method != "GET" && request.method != "HEAD") return text_response(405, "only GET and HEAD");
    if (request.params.size() > max_params) return text_response(400, "too many parameters");
    try {
        // The request's own copy of the books, for as long as it runs.
        Worker worker = take_worker(library);
        // The response is built before the worker goes out of scope, also when a handler throws. A
        // response may therefore own its text, but must not refer to the worker's books.
        if (worker.get() == nullptr) return text_response(503, "the books cannot be opened again");
        return route(*worker.get(), request);
    } catch (const BadRequest &bad) {
        // Bad parameters and lack of memory become answers here; any other exception goes on to
        // the caller.
        return text_response(400, bad.why);
    } catch (const std::bad_alloc &) {
        return text_response(503, "out of memory");
    }
}


// Decodes once, from left to right: "%41" becomes "A" (4 * 16 + 1 = 65), while "%2541" becomes
// "%41" and is not decoded again. An escape that is cut short or not hexadecimal stays as written,
// so "%4" and "%zz" come out unchanged. The result may hold any byte, which is why handlers check
// for UTF-8.
std::string decode_url(const std::string &text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            // "+" means a blank only in a query; parse_request passes false for the path, where it
            // stays a plus.
            out += plus_is_space && c == '+' ? ' ' : c;
        }
    }
    return out;
}

// Pieces are split before they are decoded, so an escaped "%26" or "%3D" stays part of its value.
// "q=a+b&m&x=1=2" gives q "a b", m "" and x "1=2". Repeated names are all kept, so that param can
// refuse them.
std::multimap<std::string, std::string> parse_query(const std::string &query) {
    std::multimap<std::string, std::string> params;
    for (std::size_t from = 0; from <= query.size();) {
        std::size_t amp = query.find('&', from);
        if (amp == std::string::npos) amp = query.size();
        const std::string piece = query.substr(from, amp - from);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            params.emplace(decode_url(piece.substr(0, equals), true),
                           equals == std::string::npos ? std::string() : decode_url(piece.substr(equals + 1), true));
        }
        // When the last piece ends at query.size(), this moves one past it and ends the loop. An
        // empty query makes one pass with an empty piece and gives no parameters.
        from = amp + 1;
    }
    return params;
}

Request parse_request(const std::string &method, const std::string &target) {
    const std::size_t question = target.find('?');
    Request request;
    request.method = method;
    // Cut at the first "?" before decoding, so an escaped "%3F" stays in the path. Without a "?"
    // npos takes the whole target. Nothing is refused here; the checks are left to handle_request.
    request.path = decode_url(target.substr(0, question), false);
    if (question != std::string::npos) request.params = parse_query(target.substr(question + 1));
    return request;
}

}  // namespace vserve
