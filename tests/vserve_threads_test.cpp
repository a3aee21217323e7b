// vserve's handlers on many threads at once: requests on several books,
// look-ups, full-text queries, entries, pages, external characters,
// pictures and sounds, sent from eight threads in different orders, must
// each be answered as when they are sent one by one.  Built with ThreadSanitizer too, where it must
// run without a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_writer.h"
#include "fulltext.h"
#include "process.h"
#include "routes.h"
#include "text.h"

using nlohmann::json;

namespace {

constexpr int thread_count = 8;
constexpr int rounds = 10;

// What a client sees of an answer: a streamed one read out in pieces.
struct Seen {
    int status;
    std::string type, body;
    bool operator==(const Seen &) const = default;
};

Seen answer(vserve::Library &library, const vserve::Request &request) {
    vserve::Response response = vserve::handle_request(library, request);
    Seen seen{response.status, response.content_type, response.body};
    if (response.stream) {
        char piece[700];
        for (long at = 0; at < response.stream_length;) {
            const long got = response.stream(at, piece, sizeof piece);
            if (got <= 0) break;
            seen.body.append(piece, std::size_t(got));
            at += got;
        }
    }
    return seen;
}

// The sample book with its appendix, a vpack copy of it with the appendix,
// and the sample book alone; full-text search in the sample's export.
struct Served {
    vorn_test::TempDir packed, exported;
    vserve::Library library;
    Served() {
        vserve::use_utf8_output();
        const std::string sample = VORN_SAMPLE_BOOK, appendix = sample + "-appendix";
        auto made = vorn_test::run_process({VORN_VPACK, "-k", "-o", packed.path, sample}, "", {}, "", VORN_VPACK);
        EXPECT_EQ(made.status, 0) << made.err;
        std::string message;
        for (const auto &[book, with] : {std::pair{sample, appendix}, {packed.path, appendix}, {sample, std::string()}})
            EXPECT_TRUE(vserve::open_book(library, book, with, &message)) << message;
        const std::string db = exported.path + "/sample.db";
        made = vorn_test::run_process({VORN_VEXPORT, "-q", "--format", "sqlite", "-o", db, sample}, "", {}, "", VORN_VEXPORT);
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(vserve::open_fulltext(library, db, &message)) << message;
    }
};

// Every kind of request on every served book, the entries and media found
// through the answers themselves.
std::vector<vserve::Request> request_mix(vserve::Library &library) {
    std::vector<vserve::Request> mix;
    auto add = [&](const std::string &path, std::multimap<std::string, std::string> params) {
        mix.push_back(vserve::Request{"GET", path, std::move(params)});
    };
    add("/api/books", {});
    for (const char *words : {"apple", "ringo", "ＡＰＰＬＥ", "s", "bell"}) add("/api/search", {{"q", words}});
    add("/", {{"q", "sun"}});
    for (const char *words : {"round fruit", "fruit", "apple"}) add("/api/search", {{"m", "fulltext"}, {"q", words}});
    for (int b = 0; b < int(library.books.size()); ++b) {
        const std::string book = std::to_string(b);
        for (const auto &[method, words] : {std::pair{"prefix", "s"}, {"exact", "sun"}, {"endword", "erry"}, {"exact", "bell"}})
            add("/api/search", {{"m", method}, {"q", words}, {"b", book}});
        add("/menu", {{"b", book}, {"s", "0"}});
        json found = json::parse(answer(library, {"GET", "/api/search", {{"m", "prefix"}, {"q", "s"}, {"b", book}, {"count", "100"}}}).body);
        for (const char *words : {"sun", "bell"})
            found["results"].push_back(
                json::parse(answer(library, {"GET", "/api/search", {{"m", "exact"}, {"q", words}, {"b", book}}}).body)["results"][0]);
        for (const json &group : found["results"])
            for (const json &hit : group["hits"]) {
                add("/api/entry", {{"b", book}, {"s", "0"}, {"p", hit["position"]}});
                add("/entry", {{"b", book}, {"s", "0"}, {"p", hit["position"]}, {"q", "s"}});
                // The media and characters the entry names.
                const std::string html =
                    json::parse(answer(library, {"GET", "/api/entry", {{"b", book}, {"s", "0"}, {"p", hit["position"]}}}).body)["html"];
                for (std::size_t at = 0; (at = html.find("\"/media/", at)) != std::string::npos; ++at) {
                    const std::string url = html.substr(at + 1, html.find('"', at + 1) - at - 1);
                    std::string target;
                    for (std::size_t i = 0; i < url.size(); ++i)
                        if (url.compare(i, 5, "&amp;") == 0)
                            target += '&', i += 4;
                        else
                            target += url[i];
                    mix.push_back(vserve::parse_request("GET", target));
                }
            }
    }
    return mix;
}

TEST(VserveThreads, ConcurrentRequestsOnSeveralBooksAnswerAsSerialOnes) {
    Served served;
    vserve::Library &library = served.library;
    ASSERT_EQ(library.books.size(), 3u);
    const std::vector<vserve::Request> mix = request_mix(library);
    std::vector<Seen> expected;
    for (const vserve::Request &request : mix) expected.push_back(answer(library, request));
    // The mix reaches every kind of answer, media included, on every book.
    int media = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        EXPECT_EQ(expected[i].status, 200) << mix[i].path << " " << expected[i].body;
        if (mix[i].path == "/media/picture" || mix[i].path == "/media/sound") ++media;
    }
    EXPECT_GE(media, 6);
    EXPECT_GT(mix.size(), 40u);
    EXPECT_EQ(vserve::worker_copies(library), 0u);  // one thread: the library's own books

    std::vector<std::vector<std::size_t>> wrong(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            // Each thread its own order, so that different requests meet.
            for (int round = 0; round < rounds; ++round)
                for (std::size_t k = 0; k < mix.size(); ++k) {
                    const std::size_t i = (k * std::size_t(2 * t + 1) + std::size_t(t * 7 + round)) % mix.size();
                    if (!(answer(library, mix[i]) == expected[i])) wrong[std::size_t(t)].push_back(i);
                }
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < thread_count; ++t)
        for (std::size_t i : wrong[std::size_t(t)])
            ADD_FAILURE() << "thread " << t << ": " << mix[i].path << " answered otherwise";
    // No more copies than requests ran at once.
    EXPECT_LE(vserve::worker_copies(library), std::size_t(thread_count - 1));
}

// A copy is made when every worker is taken; when the book no longer binds
// the request is turned away, and the next copy is tried anew.
TEST(VserveThreads, ARequestWithoutACopyOfTheBooksIsTurnedAway) {
    vorn_test::TempDir dir;
    const std::string book = dir.path + "/book";
    auto put_book = [&] {
        std::filesystem::copy(VORN_SAMPLE_BOOK, book, std::filesystem::copy_options::recursive);
    };
    put_book();
    vserve::use_utf8_output();
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, book, "", &message)) << message;
    const vserve::Request request{"GET", "/api/search", {{"m", "exact"}, {"q", "apple"}}};
    const Seen alone = answer(library, request);
    EXPECT_EQ(alone.status, 200);
    {
        vserve::Worker held = vserve::take_worker(library);
        ASSERT_EQ(held.get(), &library);
        std::filesystem::remove_all(book);
        EXPECT_EQ(answer(library, request), (Seen{503, "text/plain; charset=utf-8", "the books cannot be opened again\n"}));
        EXPECT_EQ(vserve::worker_copies(library), 0u);
        put_book();
        EXPECT_EQ(answer(library, request), alone);
        EXPECT_EQ(vserve::worker_copies(library), 1u);
    }
}

// Every worker queries on a connection of its own, and an interrupt (as at
// shutdown) ends the queries of them all.
TEST(VserveThreads, AnInterruptEndsTheFullTextQueriesOfEveryWorker) {
    Served served;
    vserve::Library &library = served.library;
    const vserve::Request request{"GET", "/api/search", {{"m", "fulltext"}, {"q", "round fruit"}}};
    const Seen alone = answer(library, request);
    EXPECT_EQ(alone.status, 200);
    vserve::Worker held = vserve::take_worker(library);
    EXPECT_EQ(answer(library, request), alone);  // on a copy
    ASSERT_EQ(vserve::worker_copies(library), 1u);
    vserve::interrupt_fulltext(library);
    EXPECT_EQ(answer(library, request).status, 500);
    vserve::Worker copy = vserve::take_worker(library);
    EXPECT_EQ(answer(library, request).status, 500);  // on a second copy, made after the interrupt
    EXPECT_EQ(vserve::worker_copies(library), 2u);
}

// The first requests for an entry's neighbours come at once: the text
// order is made once, on one thread, and every answer names the same.
TEST(VserveThreads, TheTextOrderIsMadeOnceForRequestsAtOnce) {
    vserve::use_utf8_output();
    vserve::Library library;
    std::string message;
    ASSERT_TRUE(vserve::open_book(library, VORN_SAMPLE_BOOK, "", &message)) << message;
    const json sun = json::parse(answer(library, {"GET", "/api/search", {{"m", "exact"}, {"q", "sun"}}}).body);
    const vserve::Request entry{"GET", "/api/entry", {{"b", "0"}, {"s", "0"}, {"p", sun["results"][0]["hits"][0]["position"]}}};
    std::vector<Seen> seen(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] { seen[std::size_t(t)] = answer(library, entry); });
    for (std::thread &thread : threads) thread.join();
    ASSERT_EQ(seen[0].status, 200) << seen[0].body;
    const json first = json::parse(seen[0].body);
    EXPECT_TRUE(first.contains("prev") || first.contains("next")) << seen[0].body;
    for (const Seen &other : seen) EXPECT_EQ(other, seen[0]);
}

}  // namespace
