// The book file reader: name variants, plain and vpack reading, positioning,
// the shared slice cache and damaged vpack files.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "font_writer.h"
#include "honmon2_writer.h"
#include "records.h"
#include "text_file_writer.h"
#include "vorn.h"
#include "vpack_format.h"
#include "vpack_writer.h"

using namespace vorn_test;

namespace {

// Text that compresses like a book's.
std::string sample_text(std::size_t size, unsigned seed = 1) {
    // The eight strings mix ASCII, a control byte with a tab, and two-byte characters, so slice
    // boundaries can fall inside a character. The count must stay in step with the modulus 8 in
    // the loop below.
    static const char *const words[] = {"kana ", "kanji ", "\x1f\x09", "entry ", "\xa4\xa2\xa4\xa4",
                                        "\xb0\xa1", "dictionary ", "\n"};
    // The output sequence of mt19937 is fixed by the C++ standard, so a given seed yields the same
    // text on every run.
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) out += words[rng() % 8];
    // The loop overshoots by up to one word; cutting back gives the exact size, even if the last
    // word or character is split.
    out.resize(size);
    return out;
}

// Keeps the low eight bits of each random number. Such bytes have no repetition to exploit, which
// forces the writer to store a slice raw.
std::string random_bytes(std::size_t size, unsigned seed = 2) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char &c : out) c = char(rng());
    return out;
}

// An open book file, closed at the end of the scope.
struct Opened {
    BookFile file{};
    // Stays negative when the open fails, and the destructor then closes nothing.
    int fd = -1;
    // With exact set, the name goes to vorn_zopen2, which takes it as it stands; otherwise
    // vorn_zopen may settle on another form of the name.
    explicit Opened(const std::string &name, bool exact = false) {
        fd = exact ? vorn_zopen2(&file, name.c_str()) : vorn_zopen(&file, name.c_str());
    }
    ~Opened() {
        if (fd >= 0) vorn_zclose(&file, fd);
    }
    // Turns a negative result into the text "<failed>", so that a failed read and the empty string
    // of a read at the end of the data stay distinct in comparisons.
    std::string read(int count) {
        std::string out(std::size_t(count > 0 ? count : 0), '\0');
        int n = vorn_zread(&file, fd, out.data(), count);
        if (n < 0) return "<failed>";
        out.resize(std::size_t(n));
        return out;
    }
    // Origins 0, 1 and 2 count from the start, the cursor and the end. The result is the position
    // reached after clamping, or -1 for an unknown origin.
    int seek(int offset, int origin = 0) { return vorn_zlseek(&file, fd, offset, origin); }
};

class Reader : public ::testing::Test {
protected:
    TempDir dir;
    std::string at(const std::string &relative) const { return dir.path + "/" + relative; }
    void put(const std::string &relative, const std::string &bytes) {
        write_book_file(dir.path, relative, bytes);
    }
    // The slice cache belongs to the library and not to a BookFile, so it outlives the files of a
    // test and has to be released separately.
    void TearDown() override { vorn_zclear(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Name variants of vorn_zopen.

struct VariantCase {
    const char *stored;     // the only file present
    const char *requested;  // the name asked for
    int kind;               // expected kind, or -2 for no file found
};

class Variants : public Reader, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(Variants, FindTheStoredForm) {
    const VariantCase &c = GetParam();
    const std::string text = sample_text(5000);
    std::string stored = c.stored;
    std::string bytes = text;
    // The stored name alone decides the bytes written. At level 1 a slice holds 4096 bytes, so the
    // 5000 bytes of text take two slices.
    if (stored.find("VPK") != std::string::npos || stored.find("vpk") != std::string::npos)
        bytes = vpack_bytes(text, 1);
    if (stored.find("HONMON2") != std::string::npos || stored.find("honmon2") != std::string::npos) {
        bytes = honmon2_bytes(text).bytes;
    }
    put(stored, bytes);
    Opened f(at(c.requested));
    // The stored file does exist under its own name here; the case passes only if the search does
    // not reach it from the requested one.
    if (c.kind == -2) {
        EXPECT_LT(f.fd, 0);
        return;
    }
    ASSERT_GE(f.fd, 0);
    EXPECT_EQ(f.file.kind, c.kind);
    std::string got = f.read(1 << 20);
    // Asks for far more than 5000 bytes but compares only the first 5000, so a form that delivers
    // padding after the text still passes.
    EXPECT_EQ(got.substr(0, text.size()), text);
}

// The rows pin down three rules. The vpack ending goes before a version suffix, so START;1 finds
// START.VPK;1. A name without letters, such as 0001, takes the upper-case ending. HONMON2 stands
// in for HONMON only below a data directory written in the same case, which is why the rows for
// SUB/DATA/honmon and SUB/HONMON find nothing.
INSTANTIATE_TEST_SUITE_P(
    ZOpen, Variants,
    ::testing::Values(
        VariantCase{"dict/START", "dict/START", VORN_KIND_PLAIN},
        VariantCase{"dict/START.VPK", "dict/START", VORN_KIND_VPACK},
        VariantCase{"dict/START.VPK;1", "dict/START;1", VORN_KIND_VPACK},
        VariantCase{"dict/START.VPK;1", "dict/START.;1", VORN_KIND_VPACK},
        VariantCase{"dict/START.VPK", "dict/START.", VORN_KIND_VPACK},
        VariantCase{"dict/start.vpk", "dict/start", VORN_KIND_VPACK},
        // The extension's case follows the last letter of the name.
        VariantCase{"dict/start.VPK", "dict/start", -2},
        VariantCase{"DICT/0001.VPK", "DICT/0001", VORN_KIND_VPACK},
        VariantCase{"sub/data/honmon2", "sub/data/honmon", VORN_KIND_EPWING},
        VariantCase{"SUB/DATA/HONMON2.;1", "SUB/DATA/HONMON.;1", VORN_KIND_EPWING},
        VariantCase{"SUB/DATA/HONMON2;1", "SUB/DATA/HONMON;1", VORN_KIND_EPWING},
        VariantCase{"SUB/DATA/HONMON2.", "SUB/DATA/HONMON.", VORN_KIND_EPWING},
        VariantCase{"SUB/DATA/honmon2", "SUB/DATA/honmon", -2},
        VariantCase{"SUB/HONMON2", "SUB/HONMON", -2},
        VariantCase{"dict/START", "dict/START.", VORN_KIND_PLAIN},
        VariantCase{"dict/START.", "dict/START", VORN_KIND_PLAIN},
        VariantCase{"dict/START;1", "dict/START.;1", VORN_KIND_PLAIN},
        VariantCase{"dict/START.;1", "dict/START;1", VORN_KIND_PLAIN},
        VariantCase{"dict/OTHER", "dict/START", -2}));

// B.VPK has no valid header, yet that does not end the search: it goes on to the form with a
// trailing period. Each temporary Opened closes its file at the end of its statement.
TEST_F(Reader, PlainNameWinsOverItsVariantsAndABadVpackIsPassedOver) {
    put("A", "plain");
    put("A.VPK", vpack_bytes("packed"));
    EXPECT_EQ(Opened(at("A")).read(100), "plain");

    put("B.VPK", "not a vpack file at all");
    put("B.", "period");
    EXPECT_EQ(Opened(at("B")).read(100), "period");
}

TEST_F(Reader, ZOpen2ChoosesByTheEnding) {
    // 3000 bytes fit in one slice of 8192 at level 2 but need two of 2048 at level 0, so both
    // shapes are read through the same check.
    const std::string text = sample_text(3000);
    put("F.vpk", vpack_bytes(text, 2));
    put("G.VPK;1", vpack_bytes(text, 0));
    put("BAD.vpk", text);  // a plain file under a vpack name
    put("P", text);
    put("S/DATA/HONMON2;1", honmon2_bytes(text).bytes);

    for (const char *name : {"F.vpk", "G.VPK;1"}) {
        Opened f(at(name), true);
        ASSERT_GE(f.fd, 0) << name;
        EXPECT_EQ(f.file.kind, VORN_KIND_VPACK);
        EXPECT_EQ(f.read(10000), text);
    }
    // A vpack ending commits vorn_zopen2 to that format: without a valid header the open fails and
    // does not fall back to plain reading.
    EXPECT_LT(Opened(at("BAD.vpk"), true).fd, 0);
    EXPECT_LT(Opened(at("F"), true).fd, 0);  // no variants

    Opened p(at("P"), true);
    ASSERT_GE(p.fd, 0);
    EXPECT_EQ(p.file.kind, VORN_KIND_PLAIN);
    // A plain file also reports a slice size, the same 2048 bytes as vpack level 0.
    EXPECT_EQ(p.file.slice_bytes, 2048);
    EXPECT_EQ(p.file.data_size, 3000);
    EXPECT_EQ(p.read(10), text.substr(0, 10));  // positioned back at 0

    Opened e(at("S/DATA/HONMON2;1"), true);
    ASSERT_GE(e.fd, 0);
    EXPECT_EQ(e.file.kind, VORN_KIND_EPWING);
    EXPECT_EQ(e.read(3000), text);
}

// ---------------------------------------------------------------------------
// The vpack format.

TEST(VpackFormat, EmptyFileIsHeaderAndOneZeroEntry) {
    std::string f = vpack_bytes("", 0, 1234);
    // The header takes 22 bytes. No data means no slices, but the index still has one entry more
    // than there are slices, and an entry is 2 bytes wide at this size: 22 + 2 = 24.
    ASSERT_EQ(f.size(), 24u);
    // The sixth byte packs the mode into its high four bits and the level into the low four, so
    // 0x10 is mode 1, level 0.
    EXPECT_EQ(f.substr(0, 6), std::string("VPack\x10", 6));
    EXPECT_EQ(f.substr(22), std::string(2, '\0'));
    vorn::vpack::Header h;
    ASSERT_TRUE(vorn::vpack::decode_header(reinterpret_cast<const unsigned char *>(f.data()), &h));
    EXPECT_EQ(h.data_size, 0u);
    // The checksum of no bytes is 1 and not 0, as it is with Adler-32.
    EXPECT_EQ(h.checksum, 1u);
    EXPECT_EQ(h.mtime, 1234u);
}

TEST(VpackFormat, HeaderRefusesOtherModesAndLevels) {
    std::string f = vpack_bytes("x", 0);
    // Patches the mode and level byte in a copy, leaving the rest of the header valid, so a
    // refusal can only come from that byte. 0x13 is the highest level accepted; 0x20 and 0x00 fail
    // on the mode.
    auto accepts = [&](unsigned char mode_level) {
        std::string g = f;
        g[5] = char(mode_level);
        vorn::vpack::Header h;
        return vorn::vpack::decode_header(reinterpret_cast<const unsigned char *>(g.data()), &h);
    };
    EXPECT_TRUE(accepts(0x13));
    EXPECT_FALSE(accepts(0x14));
    EXPECT_FALSE(accepts(0x1F));
    EXPECT_FALSE(accepts(0x20));
    EXPECT_FALSE(accepts(0x00));
    std::string g = f;
    // The signature is compared with regard to case, so a lower-case first letter is enough to
    // refuse the header.
    g[0] = 'v';
    vorn::vpack::Header h;
    EXPECT_FALSE(vorn::vpack::decode_header(reinterpret_cast<const unsigned char *>(g.data()), &h));
}

TEST_F(Reader, IndexWidthFollowsTheSize) {
    struct Case {
        std::size_t size;
        int width;
    } cases[] = {{65535, 2}, {65536, 3}, {16777215, 3}, {16777216, 4}};
    // The sizes sit on both sides of the limits 2^16 and 2^24, where an entry grows from 2 to 3
    // and from 3 to 4 bytes.
    for (const Case &c : cases) {
        const std::string text = sample_text(c.size, unsigned(c.size));
        std::string f = vpack_bytes(text, 3);
        // Level 3 slices hold 16384 bytes, and the division rounds up. 65535 and 65536 bytes both
        // take 4 slices and so 5 entries, but the first slice starts at 22 + 5 * 2 = 32 in one
        // file and at 22 + 5 * 3 = 37 in the other.
        const std::size_t K = (c.size + 16383) / 16384;
        // Entry 0 is the end of the index, entry K the end of the file.
        EXPECT_EQ(vpack_entry(f, c.size, 0), 22 + (K + 1) * std::size_t(c.width)) << c.size;
        EXPECT_EQ(vpack_entry(f, c.size, K), f.size()) << c.size;
        put("W.VPK", f);
        Opened r(at("W"));
        ASSERT_GE(r.fd, 0);
        EXPECT_EQ(r.file.entry_width, c.width);
        EXPECT_EQ(r.file.data_size, int(c.size));
        // The last slice and a read at a random place.
        r.seek(int(c.size) - 70000 > 0 ? int(c.size) - 70000 : 0);
        // Starts 70000 bytes before the end, or at 0 for the two small sizes, and asks for more
        // than is left, so the read crosses several slices and stops at the end of the data.
        std::string tail = r.read(1 << 20);
        EXPECT_TRUE(tail == text.substr(text.size() - tail.size())) << c.size;
    }
}

TEST_F(Reader, IncompressibleSliceIsStoredRaw) {
    const std::string data = random_bytes(4096);
    std::string f = vpack_bytes(data, 0);
    // Neighbouring entries bound a slice, so their difference is its stored length. A length equal
    // to the slice size shows that the bytes were kept as they are.
    EXPECT_EQ(vpack_entry(f, data.size(), 1) - vpack_entry(f, data.size(), 0), 2048u);
    put("R.VPK", f);
    EXPECT_EQ(Opened(at("R")).read(5000), data);
}

TEST_F(Reader, LastSliceIsPaddedAndCutOnReading) {
    const std::string text = sample_text(5000);
    std::string f = vpack_bytes(text, 0);
    // vpack_entry derives the entry width from the data size it is given, so this guards the
    // offsets taken below.
    ASSERT_EQ(vpack_entry_width(5000), 2);
    // Three slices; the third expands to the last 904 bytes and 1144 zeros.
    unsigned start = vpack_entry(f, 5000, 2), end = vpack_entry(f, 5000, 3);
    EXPECT_EQ(end, f.size());
    unsigned char slice[2048];
    // Unpacking the slice directly shows the padding, which the reader hides by stopping at the
    // data size, as the read of 100000 bytes further down shows.
    ASSERT_EQ(vorn_vunpack1_slice(slice, 2048, f.data() + start, int(end - start)), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(slice), 904), text.substr(4096));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(slice) + 904, 1144), std::string(1144, '\0'));
    put("T.VPK", f);
    Opened r(at("T"));
    EXPECT_EQ(r.read(100000), text);
    EXPECT_EQ(r.read(10), "");
}

TEST_F(Reader, EveryLevelReadsBackAtAnyOffset) {
    const std::string text = sample_text(100000, 7);
    std::mt19937 rng(3);
    for (int level = 0; level <= 3; ++level) {
        // Each level overwrites the same file. The previous Opened is gone by then, so a slice
        // cached from the old contents must not be used for the new ones.
        put("L.VPK", vpack_bytes(text, level));
        Opened r(at("L"));
        ASSERT_GE(r.fd, 0);
        EXPECT_EQ(r.file.slice_bytes, 2048 << level);
        EXPECT_EQ(r.file.level, level);
        for (int i = 0; i < 50; ++i) {
            int offset = int(rng() % text.size());
            int count = int(rng() % 40000);
            ASSERT_EQ(r.seek(offset), offset);
            std::string got = r.read(count);
            // The read and substr both cut at the end of the data, so counts that run past it need
            // no special case: offset 90000 with count 30000 gives 10000 bytes on both sides. The
            // offset is below the size, so substr does not throw.
            ASSERT_EQ(got, text.substr(std::size_t(offset), std::size_t(count))) << level;
            EXPECT_EQ(r.file.cursor, offset + int(got.size()));
        }
    }
}

TEST_F(Reader, StraddlingAndShortReadsAndSeeks) {
    const std::string text = sample_text(10000);
    put("S.VPK", vpack_bytes(text, 0));
    Opened r(at("S"));
    ASSERT_GE(r.fd, 0);
    // The slice boundary is at 2048, so ten bytes from 2043 take five from the first slice and
    // five from the second.
    EXPECT_EQ(r.seek(2043), 2043);
    EXPECT_EQ(r.read(10), text.substr(2043, 10));  // two slices
    EXPECT_EQ(r.seek(10000 - 40), 9960);
    EXPECT_EQ(r.read(100), text.substr(9960));
    EXPECT_EQ(r.seek(50000), 10000);  // past the end: held at the end
    EXPECT_EQ(r.read(10), "");
    EXPECT_EQ(r.seek(-5), 0);
    EXPECT_EQ(r.seek(100, 1), 100);
    // The cursor is at 100, so the target would be -2900; it is held at 0, just as an absolute
    // seek to -5 is.
    EXPECT_EQ(r.seek(-3000, 1), 0);
    EXPECT_EQ(r.seek(-10, 2), 9990);
    EXPECT_EQ(r.read(3), text.substr(9990, 3));
    // The cursor is at 9993 after the three bytes just read, so adding the largest int would wrap
    // to a negative position; the result must be the end of the data instead.
    EXPECT_EQ(r.seek(2147483647, 1), 10000);  // no overflow
    // Cleared first so that EINVAL can only come from the seek with the unknown origin.
    errno = 0;
    EXPECT_EQ(r.seek(0, 7), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(r.read(0), "");
}

TEST_F(Reader, ClosingForgetsTheCachedSlice) {
    const std::string a = sample_text(6000, 11), b = sample_text(6000, 12);
    put("A.VPK", vpack_bytes(a, 1));
    put("B.VPK", vpack_bytes(b, 1));
    // A POSIX open returns the lowest free descriptor, so closing A hands its number to B. If
    // closing left the cached slice in place, a lookup by descriptor and slice would return A's
    // text for B.
    int first;
    {
        Opened r(at("A"));
        first = r.fd;
        EXPECT_EQ(r.read(100), a.substr(0, 100));
    }
    Opened r(at("B"));
    ASSERT_EQ(r.fd, first);  // the same descriptor number again
    EXPECT_EQ(r.read(100), b.substr(0, 100));

    // Two files read in turn share the one cache.
    Opened other(at("A"));
    // Both files stay inside their first 4096-byte slice, so the slice index is the same and only
    // the file tells the cached slices apart. In round i the reads start at 100 * i in A and at
    // 100 + 100 * i in B.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(other.read(7), a.substr(std::size_t(100 * i), 7));
        EXPECT_EQ(r.read(93), b.substr(std::size_t(100 + 100 * i), 93).substr(0, 93));
        other.seek(100 * (i + 1));
        r.seek(100 * (i + 2));
    }
}

TEST_F(Reader, ClearFreesTheCacheAndReadingGoesOn) {
    const std::string text = sample_text(9000);
    put("C.VPK", vpack_bytes(text, 0));
    Opened r(at("C"));
    EXPECT_EQ(r.read(10), text.substr(0, 10));
    // The cursor is kept in the BookFile, not in the cache, so the next read goes on at byte 10
    // once the slice has been loaded again.
    vorn_zclear();
    EXPECT_EQ(r.read(10), text.substr(10, 10));
}

// ---------------------------------------------------------------------------
// Damaged vpack files: the open or the read fails, nothing is read outside a
// buffer.

TEST_F(Reader, DamagedVpackFilesFail) {
    const std::string text = sample_text(8000);
    const std::string good = vpack_bytes(text, 0);  // 4 slices
    // Returns the text, "<no open>" or "<failed>", which lets the cases below tell a refused
    // header from damage met only while reading.
    auto reads = [&](const std::string &bytes) {
        put("D.VPK", bytes);
        Opened r(at("D.VPK"), true);
        if (r.fd < 0) return std::string("<no open>");
        return r.read(8000);
    };
    ASSERT_EQ(reads(good), text);
    // One byte short of the 22-byte header.
    EXPECT_EQ(reads(good.substr(0, 21)), "<no open>");
    std::string magic = good;
    magic[1] = 'p';
    EXPECT_EQ(reads(magic), "<no open>");

    struct Damage {
        const char *what;
        // Entry i is the start of slice i and also the end of slice i - 1, so changing an inner
        // entry disturbs two slices. With 4 slices the entries run from 0 to 4.
        std::size_t entry;
        long delta;
    } damages[] = {
        {"entry past the end of the file", 4, 100},
        {"entry far outside the file", 2, 60000},
        {"entries backwards", 2, -200},
        {"empty slice", 1, long(vpack_entry(good, 8000, 0)) - long(vpack_entry(good, 8000, 1))},
        {"slice longer than S", 0, -2100},
    };
    for (const Damage &d : damages) {
        std::string bad = good;
        set_vpack_entry(bad, 8000, d.entry, uint32_t(long(vpack_entry(good, 8000, d.entry)) + d.delta));
        // The header is intact, so the open succeeds; a bad entry is reported only when the read
        // reaches it.
        EXPECT_EQ(reads(bad), "<failed>") << d.what;
    }
    // A slice whose stream does not inflate to its size.
    std::string garbled = good;
    // The index stays correct here, so the damage can show up only when the second slice is
    // inflated.
    garbled[vpack_entry(good, 8000, 1) + 5] ^= 0x55;
    EXPECT_EQ(reads(garbled), "<failed>");
    std::string short_stream = good;
    // Slice 2 loses its last three bytes, and slice 3 starts three bytes too early.
    set_vpack_entry(short_stream, 8000, 3, vpack_entry(good, 8000, 3) - 3);
    // Either failure text will do. The sample words contain no "<", so the first character is
    // enough to rule out real text.
    EXPECT_EQ(reads(short_stream).substr(0, 1), "<");
}

TEST_F(Reader, TruncatedVpackFileNeverReadsTooMuch) {
    const std::string text = sample_text(7000);
    const std::string good = vpack_bytes(text, 0);
    // Tries every proper prefix of the file: cut inside the header, the index and each slice. Once
    // the 22 header bytes are there the open succeeds, even with the index missing.
    for (std::size_t n = 0; n < good.size(); ++n) {
        put("T.VPK", good.substr(0, n));
        Opened r(at("T.VPK"), true);
        if (n < 22) {
            EXPECT_LT(r.fd, 0) << n;
            continue;
        }
        ASSERT_GE(r.fd, 0) << n;
        char buffer[7000];
        // Calls vorn_zread directly because Opened::read drops the buffer on failure. After -1 the
        // cursor still says how many bytes at the front of the buffer were filled; the rest is
        // uninitialized.
        int got = vorn_zread(&r.file, r.fd, buffer, 7000);
        EXPECT_EQ(got, -1) << n;
        // What was delivered before the failure is the text.
        EXPECT_EQ(std::string(buffer, std::size_t(r.file.cursor)), text.substr(0, std::size_t(r.file.cursor)));
    }
}

// ---------------------------------------------------------------------------
// Plain-descriptor helpers.

TEST(Unpack, OneSliceInflatesToExactlyItsSize) {
    std::string text = sample_text(2048);
    std::string f = vpack_bytes(text, 0);
    // One slice has two entries of 2 bytes, so its stream starts at 22 + 4 = 26 and runs to the
    // end of the file.
    const char *stream = f.data() + 26;
    int length = int(f.size() - 26);
    // A slice stored raw would be 2048 bytes long and would not exercise inflation.
    ASSERT_LT(length, 2048);
    // Twice the slice size, so that the call asking for 4096 bytes stays within the buffer.
    char out[4096];
    EXPECT_EQ(vorn_vunpack1_slice(out, 2048, stream, length), 0);
    EXPECT_EQ(std::string(out, 2048), text);
    EXPECT_EQ(vorn_vunpack1_slice(out, 4096, stream, length), -1);  // too few bytes come out
    EXPECT_EQ(vorn_vunpack1_slice(out, 1024, stream, length), -1);  // too many
    EXPECT_EQ(vorn_vunpack1_slice(out, 2048, stream, length - 4), -1);  // no stream end
}

namespace {
// The default action of SIGUSR1 ends the process; a handler that does nothing lets the signal
// interrupt a blocked read with EINTR instead.
void no_op(int) {}
}  // namespace

TEST(ReadAll, RepeatsInterruptedReadsAndStopsAtTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction action {};
    action.sa_handler = no_op;  // no SA_RESTART: the read is interrupted
    struct sigaction old {};
    sigaction(SIGUSR1, &action, &old);
    // Taken here because pthread_self inside the lambda would name the writer, and the signals
    // must reach the thread that is reading.
    pthread_t reader = pthread_self();
    // The first signal is timed for a read that has delivered nothing, the second for one that
    // already holds six bytes. The pauses give the reader time to block again before each signal.
    std::thread writer([&] {
        usleep(50000);
        pthread_kill(reader, SIGUSR1);
        usleep(50000);
        ASSERT_EQ(write(fds[1], "abcdef", 6), 6);
        usleep(20000);
        pthread_kill(reader, SIGUSR1);
        usleep(20000);
        ASSERT_EQ(write(fds[1], "ghij", 4), 4);
        // Ends the stream. With the write end open, a read of 12 bytes would go on waiting after
        // the tenth.
        close(fds[1]);
    });
    char buffer[16] = {};
    EXPECT_EQ(vorn_read_all(fds[0], buffer, 12), 10);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
    writer.join();
    // Done after the join, when no further signal can come from the writer.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(vorn_read_all(fds[0], buffer, 0), 0);
    // A count of zero or less is returned as it is, without reading.
    EXPECT_EQ(vorn_read_all(fds[0], buffer, -3), -3);
    close(fds[0]);
    EXPECT_EQ(vorn_read_all(fds[0], buffer, 4), -1);
}

namespace {

// A FIFO, a directory or a device (through a symbolic link) in place of a
// book data file is refused, without blocking, as a file that cannot be
// opened: the failure of that file, and no descriptor left open.
TEST(BookFiles, OnlyRegularFilesAreOpened) {
    // Names the part of the book whose data file is replaced; it decides both which good files are
    // left out and which outcome is expected.
    enum Check { language, text, font, appendix };
    struct Case {
        int disc;
        const char *file;
        Check check;
    };
    const Case cases[] = {
        {VORN_DISC_EB, "LANGUAGE", language},
        {VORN_DISC_EB, "LANGUAGE.VPK", language},
        {VORN_DISC_EB, "DICT/START", text},
        {VORN_DISC_EB, "DICT/START.VPK", text},
        {VORN_DISC_EPWING, "DICT/DATA/HONMON", text},
        {VORN_DISC_EPWING, "DICT/DATA/HONMON.VPK", text},
        {VORN_DISC_EPWING, "DICT/DATA/HONMON2", text},
        {VORN_DISC_EPWING, "DICT/GAIJI/FONT0", font},
        {VORN_DISC_EB, "DICT/APPENDIX", appendix},  // in the appendix directory
    };
    enum Kind { fifo, directory, device };
    // A FIFO opened for blocking reads would wait here for ever: end the
    // test program instead.
    ::alarm(60);
    for (const Case &c : cases) {
        for (Kind kind : {fifo, directory, device}) {
            SCOPED_TRACE(::testing::Message() << c.file << " " << (kind == fifo ? "FIFO" : kind == directory ? "directory" : "device"));
            TempDir top;
            const std::string book = top.path + "/book", app = top.path + "/app";
            const bool epwing = c.disc == VORN_DISC_EPWING;
            CatalogSubbook subbook{"T", "DICT", 1, {}};
            if (epwing) subbook.font_files = {"FONT0"};
            write_catalog(book, c.disc, {subbook});
            // Everything else is good: an ISO 8859-1 book with a word index and a font.
            if (c.check != language)
                write_file(book + "/LANGUAGE", language_bytes(VORN_CHARCODE_ISO8859_1, {{1, "English", {}}}));
            // Not written when the text file is the one under test: a good DICT/START would win
            // over a bad DICT/START.VPK and hide the result. The page number 5 comes back below as
            // first_page.
            if (c.check != text)
                write_file(book + (epwing ? "/DICT/DATA/HONMON" : "/DICT/START"), index_table_page({{0x91, 5}}));
            if (epwing && c.check != font)
                write_file(book + "/DICT/GAIJI/FONT0", font_area(pattern_font(8, 16, 0x2121, 2)));
            AppendixSubbookSpec spec;
            spec.directory = "DICT";
            write_appendix(app, VORN_DISC_EB, {spec});

            const std::string path = (c.check == appendix ? app : book) + "/" + c.file;
            // Clears a good file already written at this path, such as the appendix, since mkfifo,
            // mkdir and symlink fail on an existing name.
            std::remove(path.c_str());
            make_directories(path.substr(0, path.rfind('/')));
            const int made = kind == fifo ? ::mkfifo(path.c_str(), 0600)
                             : kind == directory ? ::mkdir(path.c_str(), 0700)
                                                 : ::symlink("/dev/zero", path.c_str());
            ASSERT_EQ(made, 0) << path;

            // Counted before the guards exist and compared after their scope ends, so a descriptor
            // still open at that point shows up as a difference.
            const int idle = open_descriptors();
            {
                BookGuard b;
                AppendixGuard a;
                ASSERT_EQ(vorn_bind(b.get(), book.c_str()), 1) << vorn_error_message();
                // An unusable language file does not stop the bind: the book falls back to JIS X
                // 0208 with no languages.
                EXPECT_EQ(b->character_code, c.check == language ? VORN_CHARCODE_JISX0208 : VORN_CHARCODE_ISO8859_1);
                EXPECT_EQ(b->language_count, c.check == language ? 0 : 1);
                // Reset so that the code checked afterwards comes from selecting the subbook and
                // not from an earlier step.
                vorn_error = VORN_ERR_NONE;
                const int selected = vorn_set_subbook(b.get(), 0);
                // A refused font makes the whole selection fail, while a refused text file leaves
                // the subbook selected with a negative descriptor and no search pages.
                if (c.check == font) {
                    EXPECT_EQ(selected, -1);
                    EXPECT_EQ(vorn_error, VORN_ERR_OPEN_FONT);
                } else {
                    ASSERT_EQ(selected, 0) << vorn_error_message();
                    EXPECT_EQ(b->current_subbook->text_descriptor >= 0, c.check != text);
                    EXPECT_EQ(b->current_subbook->general_word_search.first_page, c.check == text ? 0 : 5);
                }
                ASSERT_EQ(vorn_bind_appendix(a.get(), app.c_str()), 1);
                vorn_error = VORN_ERR_NONE;
                EXPECT_EQ(vorn_set_appendix_subbook(a.get(), 0), c.check == appendix ? -1 : 0);
                EXPECT_EQ(vorn_error, c.check == appendix ? VORN_ERR_OPEN_APPENDIX : VORN_ERR_NONE);
            }
            EXPECT_EQ(open_descriptors(), idle);
        }
    }
    ::alarm(0);
}

}  // namespace
