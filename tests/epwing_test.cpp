// EPWING-compressed text files (HONMON2): the Huffman tree, the size rules,
// page decoding and its limits, reading through the cache, damaged files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <random>
#include <string>
#include <vector>

#include "book_writer.h"
#include "epwing_tree.h"
#include "honmon2_writer.h"
#include "internal.h"
#include "reader.h"
#include "text_file_writer.h"
#include "vorn.h"

using namespace vorn_test;
using Sym = Honmon2Symbol;

namespace {

// ---------------------------------------------------------------------------
// The tree construction exactly as the format states it, quadratic.

struct RefNode {
    // One slot of the reference tree, held by index rather than by pointer, so it can be compared
    // slot by slot with the array that build_tree fills.
    int kind;
    int value;
    long long frequency;
    // Indices of the children in the same vector; -1 means none, which is how leaves stay.
    int one = -1, zero = -1;
};

// Returns the root's index, or -1 when fewer than two leaves have a frequency.
int literal_tree(std::vector<RefNode> &nodes) {
    const int N = int(nodes.size());
    // The exchange is not stable: swapping the largest node forward throws node i back to where
    // that node stood, so leaves of equal frequency can change order. That order decides later
    // ties, so a stable sort here would describe a different tree.
    for (int i = 0; i + 1 < N; ++i) {  // selection sort, largest first
        int best = i;
        for (int j = i + 1; j < N; ++j)
            if (nodes[j].frequency > nodes[best].frequency) best = j;
        std::swap(nodes[i], nodes[best]);
    }
    // N leaves need at most N - 1 merges, which fill slots N to 2N - 2. The added slots start with
    // frequency 0.
    nodes.resize(std::size_t(2 * N), RefNode{VORN_NODE_INTERNAL, 0, 0});
    // Picks the smallest non-zero frequency among the first `before` slots, or -1 when none is
    // left. Frequency 0 means either an unused leaf or a node that already has a parent.
    auto take = [&](int before) {
        int chosen = -1;
        for (int j = 0; j < before; ++j)
            if (nodes[j].frequency != 0 &&
                (chosen < 0 || nodes[j].frequency <= nodes[chosen].frequency))
                chosen = j;  // the last of the smallest
        return chosen;
    };
    int root = -1;
    for (int t = N; t < 2 * N - 1; ++t) {
        int one = take(t);
        if (one < 0) break;
        long long f = nodes[one].frequency;
        // Taken out of the pool before the second search, which would otherwise find the same node
        // again.
        nodes[one].frequency = 0;
        int zero = take(t);
        if (zero < 0) {
            // Putting the frequency back leaves the root with its total, which expect_same_tree
            // compares as well.
            nodes[one].frequency = f;  // nothing to pair with: done
            break;
        }
        nodes[t].one = one;
        nodes[t].zero = zero;
        nodes[t].frequency = f + nodes[zero].frequency;
        nodes[zero].frequency = 0;
        // The newest merged node is the root so far. With a single leaf in use no merge happens
        // and root stays -1.
        root = t;
    }
    return root;
}

// Runs both constructions on copies of the same leaves and compares the arrays slot by slot, so
// the order after the sort and the order of the merges must agree, not just the code lengths.
void expect_same_tree(const std::vector<RefNode> &leaves) {
    std::vector<RefNode> ref = leaves;
    int ref_root = literal_tree(ref);
    std::vector<TreeNode> fast(2 * leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i)
        fast[i] = TreeNode{leaves[i].kind, leaves[i].value, int(leaves[i].frequency), nullptr, nullptr};
    TreeNode *root = vorn::epwing::build_tree(fast.data(), int(leaves.size()));
    if (ref_root < 0) {
        EXPECT_EQ(root, nullptr);
        return;
    }
    ASSERT_NE(root, nullptr);
    // Merged nodes are stored one after another from slot N, so an equal root position means an
    // equal number of merges.
    ASSERT_EQ(root - fast.data(), ref_root);
    // Turns a child pointer into a slot number, with null as -1 to match RefNode's defaults.
    auto index = [&](const TreeNode *p) { return p == nullptr ? -1 : int(p - fast.data()); };
    for (int i = 0; i <= ref_root; ++i) {
        const RefNode &r = ref[std::size_t(i)];
        const TreeNode &f = fast[std::size_t(i)];
        ASSERT_EQ(f.node_kind, r.kind) << i;
        // Values are compared in leaf slots only; a merged node's value is left out of the
        // comparison.
        if (i < int(leaves.size())) {
            ASSERT_EQ(f.value, r.value) << i;
        }
        ASSERT_EQ(f.frequency, int(r.frequency)) << i;
        if (r.kind == VORN_NODE_INTERNAL) {
            ASSERT_EQ(index(f.child_one), r.one) << i;
            ASSERT_EQ(index(f.child_zero), r.zero) << i;
        }
    }
}

// Makes n leaves with frequencies from 0 to max_frequency, and a last one, the end leaf, with
// frequency 1. With max_frequency 0 only the end leaf counts, which exercises the case without a
// tree.
std::vector<RefNode> random_leaves(std::mt19937 &rng, int n, int max_frequency) {
    std::vector<RefNode> leaves;
    for (int i = 0; i < n; ++i)
        leaves.push_back(RefNode{i + 1 == n ? VORN_NODE_END : VORN_NODE_LEAF8, i,
                                 i + 1 == n ? 1 : int(rng() % unsigned(max_frequency + 1))});
    return leaves;
}

// ---------------------------------------------------------------------------

std::string sample_text(std::size_t size, unsigned seed = 1) {
    // JIS-like pairs with a skewed distribution, some ASCII and escapes.
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        unsigned r = rng() % 1000;
        if (r < 50) {
            out += "\x1f\x0a";
        } else if (r < 120) {
            out += char('a' + rng() % 26);
        } else {
            // The exponent runs from 0 to just under 8, so k lies between 1 and about 2957 and
            // small values are far more common. A draw of 500 gives exp(4) = 54.6, k = 54 and the
            // pair 0x30 0x57. Dividing by 94 keeps the second byte within 0x21 to 0x7E.
            unsigned k = unsigned(std::min(3000.0, std::exp(double(rng() % 1000) / 125.0)));
            out += char(0x30 + k / 94);
            out += char(0x21 + k % 94);
        }
    }
    // The loop can overshoot by one byte, so the cut may leave half a pair at the end.
    out.resize(size);
    return out;
}

// Gives each listed byte the same frequency, 10. Listing a byte twice changes nothing, since the
// value is assigned and not added.
Honmon2Table byte_table(const std::string &bytes_used) {
    Honmon2Table t;
    for (unsigned char c : bytes_used) t.bytes[c] = 10;
    return t;
}

// Adds no end symbol; a caller that wants a complete page appends it.
std::vector<Sym> bytes_of(const std::string &s) {
    std::vector<Sym> out;
    for (unsigned char c : s) out.push_back({Sym::byte, c});
    return out;
}

// Each test writes its own HONMON2 file in a temporary directory and reads it through the library.
// The page cache outlives a single open file, so TearDown empties it between tests.
class Honmon2 : public ::testing::Test {
protected:
    TempDir dir;
    std::string path() const { return dir.path + "/SUB/DATA/HONMON2"; }
    struct Opened {
        BookFile file{};
        int fd = -1;
        // A failed open leaves a negative descriptor, and then there is nothing to close.
        ~Opened() {
            if (fd >= 0) vorn_zclose(&file, fd);
        }
        // Reads from the current position. An error becomes the text "<failed>", while a short
        // read gives a shorter string, so tests can tell the two apart.
        std::string read(int count) {
            std::string out(std::size_t(count), '\0');
            int n = vorn_zread(&file, fd, out.data(), count);
            if (n < 0) return "<failed>";
            out.resize(std::size_t(n));
            return out;
        }
    };
    // Overwrites the file on each call, and returns an object even when the open failed; callers
    // check fd first.
    std::unique_ptr<Opened> open(const std::string &bytes) {
        write_file(path(), bytes);
        auto o = std::make_unique<Opened>();
        o->fd = vorn_zopen2(&o->file, path().c_str());
        return o;
    }
    // Decodes page `page` with the exported one-bit-at-a-time decoder.
    int slow_page(Opened &o, const Honmon2File &f, std::size_t page, unsigned char *out) {
        // Moves the raw descriptor to the start of the page's stream, past vorn_zlseek and the
        // cache. The reader's own position is separate: PageEndRules calls this first and still
        // expects read() to start at byte 0.
        lseek(o.fd, f.page_offsets[page], SEEK_SET);
        return vorn_epwunzip_slice(out, o.fd, o.file.tree_root);
    }
    void SetUp() override { make_directories(dir.path + "/SUB/DATA"); }
    void TearDown() override { vorn_zclear(); }
};

}  // namespace

TEST(Honmon2Tree, FastBuildMatchesTheLiteralRuleOnRandomTables) {
    std::mt19937 rng(42);
    for (int round = 0; round < 400; ++round) {
        int n = 2 + int(rng() % 150);
        // One round in four uses the full 16-bit range. The others draw from 0 to at most 5, where
        // ties and unused leaves are frequent and the tie rules decide the shape.
        int max_frequency = round % 4 == 0 ? 65535 : int(rng() % 6);  // mostly ties
        expect_same_tree(random_leaves(rng, n, max_frequency));
    }
    expect_same_tree(random_leaves(rng, 3000, 3));
    expect_same_tree(random_leaves(rng, 3000, 65535));
}

TEST(Honmon2Tree, ZeroFrequencyLeavesGetNoCode) {
    // Only the end leaf has a frequency: no tree.
    std::vector<RefNode> lonely = {{VORN_NODE_LEAF8, 0, 0}, {VORN_NODE_LEAF8, 1, 0}, {VORN_NODE_END, 256, 1}};
    expect_same_tree(lonely);
    Honmon2Code none{Honmon2Table{}};
    EXPECT_FALSE(none.ok);

    // Two symbols in use, 'a' and the end leaf, make a single merge, so each code is one bit long.
    Honmon2Table one = byte_table("a");
    Honmon2Code code(one);
    ASSERT_TRUE(code.ok);
    EXPECT_EQ(code.byte_code.size(), 1u);  // 'a' only
    EXPECT_EQ(code.byte_code.at('a').size(), 1u);
    EXPECT_EQ(code.end_code.size(), 1u);
}

TEST(Honmon2Tree, EqualFrequenciesFollowTheExchangeAndLastWinsRules) {
    // Three leaves of frequency 1 (b, c and the end leaf, in that array
    // order after the sort).  First merge: the last smallest, END, is the 1
    // child, then c the 0 child.  Second merge: b (1) before the new node (2).
    Honmon2Table t;
    t.bytes['b'] = 1;
    t.bytes['c'] = 1;
    Honmon2Code code(t);
    ASSERT_TRUE(code.ok);
    // Codes are read from the root down. Its 1 child is b, hence "1"; its 0 child is the merged
    // node, whose 1 child is END ("01") and whose 0 child is c ("00").
    EXPECT_EQ(code.byte_code.at('b'), "1");
    EXPECT_EQ(code.end_code, "01");
    EXPECT_EQ(code.byte_code.at('c'), "00");
}

TEST_F(Honmon2, BookTextReadsBackWithBothDecoders) {
    const std::string text = sample_text(60000);
    Honmon2File f = honmon2_bytes(text, 3000);
    auto o = open(f.bytes);
    ASSERT_GE(o->fd, 0);
    EXPECT_EQ(o->file.kind, VORN_KIND_EPWING);
    EXPECT_EQ(o->file.slice_bytes, 2048);
    // Rounds up: 62047 / 2048 gives 30 pages, or 61440 bytes, so the last 1440 bytes are zero
    // padding.
    const int pages = (60000 + 2047) / 2048;
    EXPECT_EQ(o->file.data_size, pages * 2048);
    std::string padded = text + std::string(std::size_t(pages * 2048) - text.size(), '\0');
    // Asks for 100 bytes more than there are; the read has to stop at data_size.
    EXPECT_EQ(o->read(pages * 2048 + 100), padded);
    for (int p = 0; p < pages; ++p) {
        unsigned char page[2048];
        ASSERT_GE(slow_page(*o, f, std::size_t(p), page), 0) << p;
        ASSERT_EQ(std::string(reinterpret_cast<char *>(page), 2048), padded.substr(std::size_t(p) * 2048, 2048)) << p;
    }
    // Without the fast decoder the reader decodes bit by bit, to the same.
    ASSERT_TRUE(vorn::epwing_use_fast_decoder(&o->file, false));
    // Without this the pages could come from the cache, as the fast decoder left them, and the
    // slow path would go untested. The seek is needed because the read above ended at the end of
    // the data.
    vorn_zclear();
    ASSERT_EQ(vorn_zlseek(&o->file, o->fd, 0, 0), 0);
    EXPECT_EQ(o->read(pages * 2048), padded);
    vorn::epwing_use_fast_decoder(&o->file, true);
    // Random reads across page boundaries.
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        // The start is always inside the data, but start plus length may run past it. The read
        // then comes back short, just as substr clamps its result.
        int at = int(rng() % unsigned(pages * 2048));
        int n = int(rng() % 5000);
        ASSERT_EQ(vorn_zlseek(&o->file, o->fd, at, 0), at);
        ASSERT_EQ(o->read(n), padded.substr(std::size_t(at), std::size_t(n)));
    }
}

TEST_F(Honmon2, LongCodesDecodeBeyondTheLookupTable) {
    // Frequencies growing like Fibonacci numbers make codes of 20 bits and
    // more.
    Honmon2Table t;
    unsigned a = 1, b = 1;
    for (int v = 0; v < 26; ++v) {
        t.bytes[std::size_t(v)] = a;
        unsigned c = a + b;
        a = b;
        // Capped to fit 16 bits. The sequence reaches 46368 at v = 23, and the last two entries
        // are both 65535.
        b = c > 65535 ? 65535 : c;
    }
    t.pairs = {{0x3021, 1}, {0x3022, 2}};
    Honmon2Code code(t);
    ASSERT_TRUE(code.ok);
    ASSERT_GT(code.byte_code.at(0).size(), 12u);  // longer than the lookup window
    std::mt19937 rng(9);
    std::vector<std::vector<Sym>> pages;
    std::string expected;
    std::vector<int> sizes;
    for (int p = 0; p < 3; ++p) {
        std::vector<Sym> page;
        std::string bytes;
        // Stops at 2000 or 2001 bytes, so a pair never meets the page end here; PageEndRules
        // covers that.
        while (bytes.size() < 2000) {
            if (rng() % 10 == 0) {
                unsigned v = rng() % 2 ? 0x3021 : 0x3022;
                page.push_back({Sym::pair, v});
                bytes += char(v >> 8);
                bytes += char(v & 0xFF);
            } else {
                unsigned v = rng() % 26;
                page.push_back({Sym::byte, v});
                bytes += char(v);
            }
        }
        page.push_back({Sym::end});
        pages.push_back(page);
        // The slow decoder returns the bytes decoded before the end code, not the padded page
        // size, so the true length is kept.
        sizes.push_back(int(bytes.size()));
        expected += bytes + std::string(2048 - bytes.size(), '\0');
    }
    Honmon2File f = honmon2_file(t, pages);
    auto o = open(f.bytes);
    ASSERT_GE(o->fd, 0);
    EXPECT_EQ(o->read(3 * 2048), expected);
    for (std::size_t p = 0; p < 3; ++p) {
        unsigned char page[2048];
        ASSERT_EQ(slow_page(*o, f, p, page), sizes[p]);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(page), 2048), expected.substr(p * 2048, 2048));
    }
}

TEST_F(Honmon2, SizeComesFromTheLastIndexRecord) {
    Honmon2Table t = byte_table("x");
    {
        Honmon2File f = honmon2_file(t, {bytes_of("x")});
        // One index record is 36 bytes and covers 16 pages. The 19 pages below need two records,
        // 72 bytes, with three entries of the second in use.
        ASSERT_EQ(f.index_length, 36u);
        auto o = open(f.bytes);
        ASSERT_GE(o->fd, 0);
        EXPECT_EQ(o->file.data_size, 2048);
    }
    std::vector<std::vector<Sym>> pages(19, {{Sym::byte, 'x'}, {Sym::end}});
    Honmon2File f = honmon2_file(t, pages);
    ASSERT_EQ(f.index_length, 72u);
    auto o = open(f.bytes);
    ASSERT_GE(o->fd, 0);
    EXPECT_EQ(o->file.data_size, (16 + 3) * 2048);
    EXPECT_EQ(o->file.page_index_offset, int(f.index_offset));
    // Without pairs the table holds only the 256 byte frequencies of two bytes each.
    EXPECT_EQ(o->file.frequency_table_length, 512);
}

TEST_F(Honmon2, PageEndRules) {
    Honmon2Table t = byte_table("ab");
    // The pair stands for the bytes 'A' and 'B', which differ from the filler 'a', so the expected
    // strings show exactly how much of it was stored.
    t.pairs = {{0x4142, 5}};
    struct Case {
        const char *what;
        std::vector<Sym> page;
        int decoded;           // -1: unreadable
        std::string expected;  // leading bytes of the page
    };
    auto run = [](std::size_t n, Sym tail) {
        std::vector<Sym> p = bytes_of(std::string(n, 'a'));
        p.push_back(tail);
        return p;
    };
    std::vector<Case> cases;
    cases.push_back({"end after 100 bytes", run(100, {Sym::end}), 100, std::string(100, 'a')});
    {
        // Only one byte of room is left, so 'B' is dropped and the count is 2048, not 2049. This
        // is not an error as long as the end code follows.
        std::vector<Sym> p = run(2047, {Sym::pair, 0x4142});
        p.push_back({Sym::end});
        cases.push_back({"pair at 2047 gives its high byte", p, 2048, std::string(2047, 'a') + "A"});
    }
    {
        std::vector<Sym> p = run(2046, {Sym::pair, 0x4142});
        p.push_back({Sym::end});
        cases.push_back({"pair at 2046 fits", p, 2048, std::string(2046, 'a') + "AB"});
    }
    cases.push_back({"full page then end", run(2048, {Sym::end}), 2048, std::string(2048, 'a')});
    {
        // Once a page is full only the end code may follow; a further symbol makes the whole page
        // unreadable.
        std::vector<Sym> p = run(2048, {Sym::byte, 'b'});
        p.push_back({Sym::end});
        cases.push_back({"byte after 2048", p, -1, ""});
    }
    {
        std::vector<Sym> p = run(2048, {Sym::pair, 0x4142});
        p.push_back({Sym::end});
        cases.push_back({"pair after 2048", p, -1, ""});
    }
    cases.push_back({"stream ends without the end code", bytes_of(std::string(300, 'a')), -1, ""});
    cases.push_back({"empty page", {{Sym::end}}, 0, ""});

    for (const Case &c : cases) {
        Honmon2File f = honmon2_file(t, {c.page});
        auto o = open(f.bytes);
        ASSERT_GE(o->fd, 0) << c.what;
        unsigned char page[2048];
        // The two decoders report differently: this one returns the bytes before the end code,
        // while read() returns the full page of 2048 with zero padding.
        int n = slow_page(*o, f, 0, page);
        EXPECT_EQ(n, c.decoded) << c.what;
        std::string fast = o->read(2048);
        if (c.decoded < 0) {
            EXPECT_EQ(fast, "<failed>") << c.what;
            // A failed page has no defined contents, so the buffers are not compared.
            continue;
        }
        std::string expected = c.expected + std::string(2048 - c.expected.size(), '\0');
        EXPECT_EQ(std::string(reinterpret_cast<char *>(page), 2048), expected) << c.what;
        EXPECT_EQ(fast, expected) << c.what;
    }
}

TEST_F(Honmon2, ReadingAcrossAPageKeepsTheSecondInTheCache) {
    Honmon2Table t = byte_table("pq");
    std::vector<Sym> first = bytes_of(std::string(2048, 'p')), second = bytes_of(std::string(2048, 'q'));
    first.push_back({Sym::end});
    second.push_back({Sym::end});
    Honmon2File f = honmon2_file(t, {first, second});
    auto o = open(f.bytes);
    ASSERT_GE(o->fd, 0);
    // Five bytes remain in the first page, so the read of 10 takes five from each page and leaves
    // the position at 2053.
    ASSERT_EQ(vorn_zlseek(&o->file, o->fd, 2043, 0), 2043);
    EXPECT_EQ(o->read(10), "pppppqqqqq");
    // Spoil both pages' streams on disk: the second page still comes from
    // the cache, the first has to be decoded again and is lost.
    int w = ::open(path().c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    // Covers the file from the first page's stream to its end, leaving the header, the index and
    // the file length as they were.
    std::string junk(f.bytes.size() - f.page_offsets[0], '\xff');
    ASSERT_EQ(pwrite(w, junk.data(), junk.size(), f.page_offsets[0]), ssize_t(junk.size()));
    ::close(w);
    // Bytes 2053 to 4052 all lie in the second page, so no decoding is needed.
    EXPECT_EQ(o->read(2000), std::string(2000, 'q'));
    ASSERT_EQ(vorn_zlseek(&o->file, o->fd, 0, 0), 0);
    EXPECT_EQ(o->read(10), "<failed>");
}

TEST_F(Honmon2, DamagedFilesFail) {
    const std::string text = sample_text(40000, 3);
    Honmon2File f = honmon2_bytes(text, 500);
    // Returns a copy of the good file with one big-endian 32-bit field replaced. The header fields
    // used below are the index offset at 0, its length at 4, the frequency table's offset at 8 and
    // its length at 12.
    auto patch32 = [&](std::size_t at, uint32_t v) {
        std::string b = f.bytes;
        b.replace(at, 4, be32(v));
        return b;
    };
    struct Case {
        const char *what;
        std::string bytes;
        // Whether the open itself must succeed. A bad page base is not noticed by the open; it
        // matters only once a page is read.
        bool opens;
    };
    std::vector<Case> cases = {
        {"short header", f.bytes.substr(0, 31), false},
        {"index shorter than one record", patch32(4, 35), false},
        {"frequency table below 512 bytes", patch32(12, 511), false},
        {"frequency table past the end", patch32(12, uint32_t(f.bytes.size())), false},
        {"frequency table huge", patch32(12, 0x7FFFFFF0), false},
        {"table offset past the end", patch32(8, uint32_t(f.bytes.size())), false},
        {"index past the end", patch32(0, uint32_t(f.bytes.size())), false},
        {"index length huge", patch32(4, 0x7FFFFFF0), false},
        {"index length past 32 bits", patch32(4, 0xFFFFFFF0), false},
        {"page base past the end", patch32(f.index_offset, uint32_t(f.bytes.size() + 10)), true},
        {"page base into the header", patch32(f.index_offset, 0), true},
    };
    // The longest table the format can need: 65536 two-byte leaves and the
    // 256 byte leaves; one more leaf is refused before anything is allocated
    // for it, however the file's length allows it.
    for (uint32_t pairs : {65536u, 65537u}) {
        // Four bytes for each pair plus 512 for the byte frequencies: 262656 for the largest table
        // accepted, 262660 for the first one refused.
        const uint32_t length = 512 + 4 * pairs;
        std::string b = patch32(12, length);
        // The size is taken before the new table is appended, so the table offset points exactly
        // at it.
        b.replace(8, 4, be32(uint32_t(b.size())));
        // The pairs all get frequency 0 and thus no code; the real byte frequencies, the last 512
        // bytes of the old table, follow them. The tree therefore differs from the one the pages
        // were written with, and only the open is certain to work.
        b += std::string(length - 512, '\0') + f.bytes.substr(f.table_offset + f.table_length - 512, 512);
        cases.push_back({pairs == 65536 ? "frequency table of every two-byte leaf" : "frequency table too long", b,
                         pairs == 65536});
    }
    for (const Case &c : cases) {
        auto o = open(c.bytes);
        if (!c.opens) {
            EXPECT_LT(o->fd, 0) << c.what;
            continue;
        }
        ASSERT_GE(o->fd, 0) << c.what;
        std::string got = o->read(4096);
        // Damaged pages may decode to wrong bytes, but the read must either fail or give the full
        // count; 4096 is well inside the text.
        EXPECT_TRUE(got == "<failed>" || got.size() == 4096) << c.what;
    }
    // Truncated anywhere: the open fails or the reads fail; never more.
    Honmon2File small = honmon2_bytes(sample_text(3000, 4), 50);
    // The text takes two pages, so reading 4096 bytes needs both streams complete, whatever the
    // cut removed.
    for (std::size_t n = 0; n < small.bytes.size(); n += 13) {
        auto o = open(small.bytes.substr(0, n));
        if (o->fd < 0) continue;
        EXPECT_EQ(o->read(4096), "<failed>") << n;
    }
    for (std::size_t n = 0; n < f.bytes.size(); n += 97) {
        auto o = open(f.bytes.substr(0, n));
        if (o->fd < 0) continue;
        // Larger than the 20 pages (40960 bytes) of the text, so one read reaches the last page.
        // It must return -1, not the count of the pages that were still intact.
        char buffer[50000];
        int got = vorn_zread(&o->file, o->fd, buffer, int(sizeof buffer));
        EXPECT_EQ(got, -1) << n;
    }
}

TEST(Honmon2Book, SubbookTextIsReadFromHonmon2) {
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EPWING, {{"Dictionary", "SUB"}});
    TextFileBuilder text;
    const std::string body = sample_text(5000, 8);
    int page = text.append(body);
    write_file(dir.path + "/SUB/DATA/HONMON2", honmon2_bytes(text.build()).bytes);
    Book book;
    vorn_initialize(&book);
    ASSERT_EQ(vorn_bind(&book, dir.path.c_str()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    Subbook *s = book.current_subbook;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text_file.kind, VORN_KIND_EPWING);
    // Page numbers from the builder start at 1, so page 1 is at offset 0. The body of 5000 bytes
    // spans three pages, so the read crosses two page boundaries.
    ASSERT_EQ(vorn_zlseek(&s->text_file, s->text_descriptor, (page - 1) * 2048, 0), (page - 1) * 2048);
    std::string got(5000, '\0');
    EXPECT_EQ(vorn_zread(&s->text_file, s->text_descriptor, got.data(), 5000), 5000);
    EXPECT_EQ(got, body);
    vorn_clear(&book);
}
