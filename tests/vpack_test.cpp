// The vpack program as a whole process: command line, walk, compressor,
// uncompressor, lister and copier, compared by output, status and the files
// left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "book_writer.h"
#include "test_data.h"
#include "honmon2_writer.h"
#include "process.h"
#include "vorn.h"
#include "vpack_format.h"
#include "vpack_writer.h"

using namespace vorn_test;

namespace {

// The build supplies this as the macro VORN_VPACK. It serves both as the file to execute and as
// the default argv[0], and since messages start with argv[0], the expected error texts below are
// built from it.
const std::string program = VORN_VPACK;
// Written to each input by set_time and into the header by expected_vpack. The two must agree,
// because the modification time is part of the compressed file and the tests compare whole files
// byte for byte.
constexpr long source_time = 1000000000;  // mtime given to every input

struct Outcome {
    std::string out, err;
    int status;
};

// Runs the program to its end and collects both streams and the status. argv0 is separate from the
// executed file, so a test can present any invocation name, even a path that does not exist, while
// the same binary runs. env holds NAME=value strings, and input becomes standard input, empty
// unless given.
Outcome vpack(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
          const std::string &argv0 = program, const std::string &input = "") {
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    // The fourth argument is the working directory, left empty here; a test that needs another one
    // calls run_process itself. The last argument is the file to execute, whatever argv[0] says.
    ProcessResult r = run_process(argv, input, env, "", program);
    return {r.out, r.err, r.status};
}

// Resolves symbolic links and relative parts, since the program prints an output directory in
// absolute form and a temporary directory may be reached through a link. If realpath fails, the
// path comes back unchanged.
std::string real(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

// Sets access and modification time to the same value. It must run after the last write to the
// file, because a later write would move the time again and change the expected header.
void set_time(const std::string &path, long when = source_time) {
    struct utimbuf times{when, when};
    utime(path.c_str(), &times);
}

// Returns -1 for a file that cannot be examined, which can never equal source_time, so a missing
// output fails the comparison instead of needing a check of its own.
long mtime_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_mtime) : -1;
}


// The vpack file the compressor must write for data.
std::string expected_vpack(const std::string &data, int level = 0) {
    // Holds only for an input whose time was set to source_time. The result is empty when the
    // encoder refuses the data because its offsets do not fit the index, and the tests of the
    // width limits rely on that.
    return vpack_bytes(data, level, uint32_t(source_time));
}

// An EB book with one subbook per directory name, each START given.
struct EbBook {
    TempDir dir;
    std::string path;
    NameForm form;
    // Writes one START per pair and then a catalogue naming the same directories in the same
    // order. Both go through form, so the files on disk and the names that file() returns have the
    // same case and ending. A START given as an empty string is still created.
    explicit EbBook(std::initializer_list<std::pair<std::string, std::string>> subbooks, NameForm f = {})
        : form(f) {
        std::vector<CatalogSubbook> records;
        for (const auto &[directory, start] : subbooks) {
            records.push_back({"title", directory, 1, {}});
            set_time(write_book_file(dir.path, directory + "/START", start, form));
        }
        set_time(write_catalog(dir.path, VORN_DISC_EB, records, form));
        // Taken after the directory exists, because realpath needs it. The tests compare this path
        // with what the program prints.
        path = real(dir.path);
    }
    // Takes the name in the format's upper-case spelling and returns it as stored. With a
    // lower-case, versioned form, DICT/START.VPK becomes dict/start.vpk;1 under the book
    // directory.
    std::string file(const std::string &relative) const { return path + "/" + form.apply(relative); }
};

// Binds the book at top and reads the data file relative (in the format's
// spelling) through the library's reader, whatever form it is stored in.
std::string read_through_library(const std::string &top, const std::string &relative, int *kind = nullptr) {
    // Every failure gives an empty string or a text cut short, so callers compare with text that
    // is not empty. kind is written only once the file is open; callers preset it to a value such
    // as -1 to notice that it was never set.
    Book book;
    vorn_initialize(&book);
    std::string got;
    if (vorn_bind(&book, top.c_str()) >= 0) {
        char name[VORN_PATH_LIMIT + 16];
        std::snprintf(name, sizeof name, "%s/%s", vorn_path(&book), relative.c_str());
        BookFile file{};
        // The name is first adjusted to the book's stored spelling in the same buffer, and only
        // then opened. If the first call fails, the open is not attempted and fd stays negative.
        int fd = vorn_fix_filename(&book, name) < 0 ? -1 : vorn_zopen(&file, name);
        if (fd >= 0) {
            if (kind != nullptr) *kind = file.kind;
            // 5000 is not a multiple of any slice size (2048, 4096, 8192 or 16384), so successive
            // reads begin and end inside slices. The first covers slices 0 and 1 of a level 0 file
            // and stops within slice 2.
            char buffer[5000];
            for (int n; (n = vorn_zread(&file, fd, buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
            vorn_zclose(&file, fd);
        }
    }
    vorn_clear(&book);
    return got;
}

// The catalogue's length depends on its writer, so the expected messages take it from the file
// itself.
std::string catalog_size(const std::string &path) {
    return std::to_string(read_file(path).size());
}

// ---------------------------------------------------------------------
// Command line

TEST(VpackCommandLine, UsageAndVersion) {
    Outcome help = vpack({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
    // test for a prefix. The same idiom is used throughout the tests below.
    EXPECT_EQ(help.out.rfind("Usage: vpack [option...] [book-directory]\nOptions:\n", 0), 0u);
    EXPECT_NE(help.out.find("                             compression level; 0..3\n"
                            "                             (default: 0)\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("  -q  --quiet  --silence     suppress all warnings\n"), std::string::npos);
    EXPECT_NE(help.out.find("                             ouput compressed files under the directory\n"
                            "                             (default: .)\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("\nDefault action:\n"
                            "  When invoked as `vunpack', uncompression is the default action.\n"
                            "  When invoked as `vpackinfo', listing information is the default action.\n"
                            "  Otherwise, compression is the default action.\n"
                            "\nReport bugs to "),
              std::string::npos);
    // The count of newlines pins the length of the whole usage text, so a line added to or dropped
    // from a part that the searches above do not quote still fails the test.
    EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 39);

    // --vers is an abbreviation; the option parser accepts a shortened long option as long as it
    // matches only one.
    for (const char *option : {"-v", "--version", "--vers"}) {
        Outcome version = vpack({option});
        EXPECT_EQ(version.status, 0) << option;
        EXPECT_EQ(version.out.rfind("vpack (Vorn Library) version 2.3.7\n", 0), 0u) << option;
    }
    // The usage text uses the fixed name, whatever the invocation.
    EXPECT_EQ(vpack({"--help"}, {}, "/usr/bin/VUNPACK").out, help.out);
}

TEST(VpackCommandLine, BadArgumentsExitWithStatusOne) {
    const std::string p = program;
    // The whole of standard error must match. A level must be exactly one digit from 0 to 3, so
    // "1x", "-1", the empty string and " 1" are refused. Subbook names are put in upper case
    // before they are checked, and a name that is too long is shown cut: abcdefghi has nine
    // letters and appears as its first eight and three periods. The valid "dict" before it draws
    // no message.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-l", "4"}, p + ": invalid compression level `4'\n"},
        {{"-l1x"}, p + ": invalid compression level `1x'\n"},
        {{"--level=-1"}, p + ": invalid compression level `-1'\n"},
        {{"-l", ""}, p + ": invalid compression level `'\n"},
        {{"-l", " 1"}, p + ": invalid compression level ` 1'\n"},
        {{"-c", "mixed"}, p + ": unknown filename case `mixed'\n"},
        {{"--suffix", "semicolon"}, p + ": unknown filename suffix `semicolon'\n"},
        {{"-S", "dict,abcdefghi"}, p + ": invalid subbook name `ABCDEFGH...'\n"},
        {{"a", "b"}, p + ": too many arguments\ntry `" + p + " --help' for more information\n"},
        {{"-o", std::string(1025, 'x')}, p + ": too long output directory path\n"},
        {{"-o", "/" + std::string(1000, 'x')}, p + ": too long output directory path\n"},
    };
    for (const Case &c : cases) {
        Outcome r = vpack(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // Unknown options, ambiguous abbreviations and missing arguments print
    // the try line alone (no line of the option parser before it).
    for (const char *option : {"-x", "--s=1", "--frobnicate", "-l", "--level", "--keep=1"}) {
        Outcome r = vpack({option});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "try `" + p + " --help' for more information\n") << option;
        EXPECT_EQ(r.out, "") << option;
    }
    // 50 names are allowed; the 51st is not.
    std::string fifty, fifty_one;
    // Builds "S0,S1,...,S49": no comma before the first name and one before each later name.
    for (int i = 0; i < 50; ++i) fifty += (i ? "," : "") + std::string("S") + std::to_string(i);
    fifty_one = fifty + ",S50";
    // The directory does not exist, so reaching the catalogue error shows that all 50 names passed
    // the option parser. The names themselves are never looked up.
    EXPECT_EQ(vpack({"-S", fifty, "/nonexistent"}).err, p + ": failed to open CATALOG or CATALOGS file\n");
    // Without a book directory this would work on the current one; the error about the names has
    // to come first, while options are still being read.
    EXPECT_EQ(vpack({"-S", fifty_one}).err, p + ": too many subbooks\n");
    // The list is full before a repeated name is looked at.
    EXPECT_EQ(vpack({"-S", fifty, "-S", "s0"}).err, p + ": too many subbooks\n");
}

TEST(VpackCommandLine, BindFailureNamesTheLibraryError) {
    // A directory that exists but holds no catalogue, so it is the binding of the book that fails.
    TempDir empty;
    Outcome r = vpack({empty.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, program + ": failed to open CATALOG or CATALOGS file\n");
}

// The invocation name picks the default action; -z, -u and -i override it.
TEST(VpackCommandLine, InvocationNames) {
    // One book serves all the cases because each run has -t, which leaves the input where it is.
    EbBook book({{"DICT", "abc"}});
    // The directory part of the name is dropped and letter case is ignored, so bin/VunPack
    // uncompresses. The match is otherwise exact: VPACKINF.EXE, cut to eight letters, lists, while
    // vpackinfo.exe and vunpack2 fall back to compression. Among options the last one wins, so -u
    // followed by -i lists. The lister's heading has no verb, hence "==> /" with the start of the
    // path.
    struct Case {
        std::string argv0;
        std::vector<std::string> options;
        std::string first_line;
    } cases[] = {
        {"vpack", {}, "==> compress "},
        {"/usr/bin/vunpack", {}, "==> uncompress "},
        {"VUNPACK.EXE", {}, "==> uncompress "},
        {"bin/VunPack", {}, "==> uncompress "},
        {"VUNPACK.EXE", {"-z"}, "==> compress "},
        {"vpackinfo", {}, "==> /"},
        {"VPACKINF.EXE", {}, "==> /"},
        {"vpackinfo", {"-u"}, "==> uncompress "},
        {"vpack", {"-u", "-i"}, "==> /"},
        {"vunpack2", {}, "==> compress "},
        {"vpackinfo.exe", {}, "==> compress "},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-t", book.path});
        Outcome r = vpack(args, {}, c.argv0);
        EXPECT_EQ(r.status, 0) << c.argv0;
        EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << c.argv0 << "\n" << r.out;
        // Messages carry the name as invoked.
        if (c.first_line != "==> /") {
            // EbBook writes no LANGUAGE file, so both the compressor and the uncompressor are sure
            // to report one missing. The message starts with argv[0] in full, directory included.
            EXPECT_NE(r.err.find(c.argv0 + ": no such file: "), std::string::npos) << r.err;
        }
    }
}

// ---------------------------------------------------------------------
// Compressing and uncompressing a book

TEST(VpackCompress, EbBookMessagesAndFiles) {
    // At level 0 a slice holds 2048 bytes, so 5000 bytes make three slices. The header takes 22
    // bytes and the four 2-byte index entries take 8, which puts the first slice at offset 30.
    const std::string text = book_text(5000);
    EbBook book({{"DICT", text}});
    TempDir out;
    const std::string o = real(out.path);
    Outcome r = vpack({"-o", o, book.path});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string vpk = o + "/DICT/START.VPK";
    const std::string bytes = read_file(vpk);
    EXPECT_EQ(bytes, expected_vpack(text));
    const std::string total = std::to_string(bytes.size());
    char ratio[32];
    // The same format as the program's: at least four characters with one decimal, so a ratio
    // below 10 is padded with a space on the left.
    std::snprintf(ratio, sizeof ratio, "%4.1f%%", double(bytes.size()) * 100.0 / 5000.0);
    const std::string size = catalog_size(o + "/CATALOG");
    // The order is part of what is checked: the subbooks come first, then LANGUAGE, whose absence
    // goes to standard error, and CATALOG last.
    EXPECT_EQ(r.out, "==> compress " + book.path + "/DICT/START <==\n"
                     "output to " + vpk + "\n"
                     "completed (5000 / 5000 bytes)\n"
                     "5000 -> " + total + " bytes (" + ratio + ")\n\n"
                     "==> copy " + book.path + "/CATALOG <==\n"
                     "output to " + o + "/CATALOG\n"
                     "completed (" + size + " / " + size + " bytes)\n\n");
    EXPECT_EQ(r.err, "debug: make the directory: " + o + "/DICT\n" +
                     program + ": no such file: " + book.path + "/LANGUAGE\n");
    // Inputs are moved: removed after their outputs are complete; times kept.
    EXPECT_FALSE(file_exists(book.file("DICT/START")));
    EXPECT_FALSE(file_exists(book.file("CATALOG")));
    EXPECT_EQ(mtime_of(vpk), source_time);
    EXPECT_EQ(mtime_of(o + "/CATALOG"), source_time);

    // And back: uncompressing in place restores the text and removes the vpk.
    Outcome back = vpack({"-u", "-o", o, o});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(o + "/DICT/START"), text);
    EXPECT_FALSE(file_exists(vpk));
    EXPECT_EQ(mtime_of(o + "/DICT/START"), source_time);
    EXPECT_EQ(back.out, "==> uncompress " + vpk + " <==\n"
                        "output to " + o + "/DICT/START\n"
                        "completed (5000 / 5000 bytes)\n" + total + " -> 5000 bytes\n\n"
                        "==> copy " + o + "/CATALOG <==\n"
                        "output to " + o + "/CATALOG\n"
                        "the input and output files are the same, skipped.\n\n");
    EXPECT_EQ(back.err, "debug: the directory already exists: " + o + "/DICT\n" +
                        program + ": no such file: " + o + "/LANGUAGE\n");
}

// Sizes at the index-width boundaries and every level: the file is exactly
// what the format's encoder makes, whatever the number of threads.
TEST(VpackCompress, LevelsIndexWidthsAndThreads) {
    // width is the number of bytes in an index entry and depends on the original size alone: 65535
    // still fits two bytes, 65536 needs three, and 16777216, which is 2 to the power 24, needs
    // four.
    struct Case {
        std::size_t size;
        int level;
        int width;
    } cases[] = {
        {0, 0, 2}, {1, 1, 2}, {5000, 0, 2}, {65535, 3, 2}, {65536, 0, 3}, {65536, 2, 3},
        {16777216, 3, 4},
    };
    for (const Case &c : cases) {
        // Above a million bytes a run of one letter is enough, since only the size matters for the
        // entry width there.
        const std::string text = c.size > 1000000 ? std::string(c.size, 'a') : book_text(c.size, unsigned(c.size));
        const std::string want = expected_vpack(text, c.level);
        // Checks the table against the format code first, so a wrong width is reported as such and
        // not as an unexplained difference between two files.
        ASSERT_EQ(vorn::vpack::entry_width(c.size), c.width);
        for (const char *threads : {"1", "3"}) {
            // A new book for each thread count. The first run's output lies in the book directory,
            // and a second run there would meet an existing file.
            EbBook book({{"DICT", text}});
            Outcome r = vpack({"-k", "-q", "-l", std::to_string(c.level), "-o", book.path, book.path},
                          {std::string("VPACK_THREADS=") + threads});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            const std::string got = read_file(book.file("DICT/START.VPK"));
            // EXPECT_TRUE on the comparison keeps a failure from printing both files, which can be
            // megabytes long; the sizes in the message identify the case.
            EXPECT_TRUE(got == want) << c.size << " level " << c.level << " threads " << threads;
            // The low bits of this byte hold the level, so level 3 gives 0x13.
            EXPECT_EQ(got[5], char(0x10 | c.level));
            EXPECT_EQ(read_file(book.file("DICT/START")), text);  // -k
        }
    }
    // An empty input is the header and one zero entry; no ratio line.
    EbBook empty({{"DICT", ""}});
    Outcome r = vpack({"-f", "-o", empty.path, empty.path});
    EXPECT_EQ(read_file(empty.file("DICT/START.VPK")).size(), 24u);
    EXPECT_NE(r.out.find("completed (0 / 0 bytes)\n==> copy "), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------
// The slices are zlib streams both ways: what vpack writes, zlib's inflate
// reads; what zlib's deflate writes, at any strength, the library and
// vunpack read.

// The vpack file of data with every slice deflated by zlib at zlib_level
// (raw when that is not shorter).
std::string zlib_vpack(const std::string &data, int level, int zlib_level, int strategy = Z_DEFAULT_STRATEGY) {
    // K rounds up, and the index has K + 1 entries so that the last one marks the end of the file.
    // For 100000 bytes at level 3, S is 16384, K is 7 and W is 3, so the slices start at 22 + 8 *
    // 3 = 46.
    const std::size_t S = std::size_t(2048) << level, N = data.size(), K = (N + S - 1) / S;
    const int W = vorn::vpack::entry_width(N);
    vorn::vpack::Header h;
    h.level = level;
    h.data_size = uint32_t(N);
    // Covers the original bytes only. The zeros that fill up the last slice are not part of it, so
    // a reader must stop at data_size when it checks the sum.
    h.checksum = uint32_t(adler32(1L, reinterpret_cast<const Bytef *>(data.data()), uInt(N)));
    h.mtime = uint32_t(source_time);
    // The header and index are reserved at once, filled with zeros, so that the first slice lands
    // at its final offset; the entries are written as the offsets become known.
    std::string out(22 + (K + 1) * std::size_t(W), '\0');
    vorn::vpack::encode_header(h, reinterpret_cast<unsigned char *>(out.data()));
    for (std::size_t i = 0; i < K; ++i) {
        std::string slice = data.substr(i * S, S);
        // Every slice expands to the full S bytes, so the last one is padded with zeros before it
        // is compressed.
        slice.resize(S, '\0');
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, zlib_level, Z_DEFLATED, 15, 8, strategy), Z_OK);
        // Larger than a slice on purpose: at zlib level 0 the stream holds the data unchanged plus
        // its framing and comes out longer than S.
        std::string stored(S + 1024, '\0');
        z.next_in = reinterpret_cast<Bytef *>(slice.data());
        z.avail_in = uInt(S);
        z.next_out = reinterpret_cast<Bytef *>(stored.data());
        z.avail_out = uInt(stored.size());
        // The stream must be strictly shorter than S, because a stored length of exactly S is how
        // a reader recognises a raw slice. A stream of S bytes would be taken for plain data.
        const bool whole = deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < S;
        stored.resize(z.total_out);
        deflateEnd(&z);
        // Read before the append, since this is the offset of the slice that is about to be added.
        const std::size_t start = out.size();
        out += whole ? stored : slice;
        // Taken anew for each slice, because the append above may move the string's storage and
        // leave an older pointer dangling.
        unsigned char *index = reinterpret_cast<unsigned char *>(out.data()) + 22;
        vorn::vpack::encode_entry(uint32_t(start), W, index + i * std::size_t(W));
        // Entry i + 1 is the end of this slice and the start of the next. The next round writes
        // the same value again; after the last round it remains as the end of the file.
        vorn::vpack::encode_entry(uint32_t(out.size()), W, index + (i + 1) * std::size_t(W));
    }
    return out;
}

// Text, incompressible bytes and zeros, so that some slices are raw, some
// compress well and one is mostly padding.
std::string mixed_data(std::size_t size) {
    // For 200000 bytes this gives 100000 of text, 50000 of noise and 25000 zeros. The text added
    // below takes whatever remains, so the total is exact even when the divisions round down.
    std::string data = book_text(size / 2) + noise(size / 4) + std::string(size / 8, '\0');
    return data + book_text(size - data.size(), 5);
}

TEST(VpackZlib, EverySliceVpackWritesInflatesWithZlib) {
    // The noise lies between offsets 100000 and 150000. Even at level 3, with slices of 16384
    // bytes, two slices (114688 to 147456) fall entirely inside it, so raw slices occur at every
    // level tested.
    const std::string data = mixed_data(200000);
    for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        EbBook book({{"DICT", data}});
        ASSERT_EQ(vpack({"-q", "-l", std::to_string(level), "-o", book.path, book.path}).status, 0);
        const std::string file = read_file(book.file("DICT/START.VPK"));
        const std::size_t S = std::size_t(2048) << level, K = (data.size() + S - 1) / S;
        std::size_t raw = 0;
        for (std::size_t i = 0; i < K; ++i) {
            std::string want = data.substr(i * S, S);
            want.resize(S, '\0');
            // A slice's stored length is the difference between two neighbouring entries. The
            // entry width is derived from the original size, which is why vpack_entry needs it as
            // well as the file.
            const uint32_t start = vpack_entry(file, data.size(), i), end = vpack_entry(file, data.size(), i + 1);
            ASSERT_LE(end - start, S) << i;
            // A full-length slice was not compressed and is compared directly; handing it to
            // uncompress would fail.
            if (end - start == S) {
                ++raw;
                EXPECT_TRUE(file.substr(start, S) == want) << i;
                continue;
            }
            std::string got(S, '\0');
            // On entry this is the room in the buffer and on return the number of bytes produced.
            // Checking it shows that the last slice expands to its full padded size too.
            uLongf length = uLongf(S);
            // uncompress returns Z_OK only for a complete stream whose own trailing checksum
            // agrees, so this tests the framing of the slice as well as its data.
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(got.data()), &length,
                                 reinterpret_cast<const Bytef *>(file.data()) + start, uLong(end - start)),
                      Z_OK)
                << i;
            EXPECT_EQ(length, uLongf(S)) << i;
            EXPECT_TRUE(got == want) << i;
        }
        EXPECT_GT(raw, 0u);  // the noise
        EXPECT_LT(raw, K);
        // The header's checksum is zlib's Adler-32.
        EXPECT_EQ(vorn_uint4(file.data() + 14),
                  uint32_t(adler32(1L, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()))));
    }
}

// The slices are libdeflate's at strength 6: the output of vpack is fixed
// by that choice (and differs from zlib's bytes, which nothing relies on).
TEST(VpackZlib, SlicesAreDeflatedAtStrengthSix) {
    EXPECT_EQ(vorn::vpack::deflate_strength, 6);
    // 24653 bytes, which at level 1 (4096 bytes to a slice) make seven slices. The last holds 77
    // bytes of text and 4019 zeros.
    const std::string data = book_text(6 * 4096 + 77, 3);
    EbBook book({{"DICT", data}});
    ASSERT_EQ(vpack({"-q", "-l", "1", "-o", book.path, book.path}).status, 0);
    const std::string file = read_file(book.file("DICT/START.VPK"));
    libdeflate_compressor *six = libdeflate_alloc_compressor(6);
    ASSERT_NE(six, nullptr);
    for (std::size_t i = 0; i < 7; ++i) {
        std::string slice = data.substr(i * 4096, 4096);
        slice.resize(4096, '\0');
        std::string want(4096, '\0');
        // The room given is one byte less than the slice. libdeflate returns 0 when its result
        // does not fit, so a stream that is not shorter than the slice becomes an empty string,
        // and the check below rejects it.
        want.resize(libdeflate_zlib_compress(six, slice.data(), slice.size(), want.data(), want.size() - 1));
        ASSERT_FALSE(want.empty());
        const uint32_t start = vpack_entry(file, data.size(), i), end = vpack_entry(file, data.size(), i + 1);
        EXPECT_TRUE(file.substr(start, end - start) == want) << i;
    }
    libdeflate_free_compressor(six);
}

TEST(VpackZlib, FilesDeflatedByZlibReadThroughTheLibraryAndVunpack) {
    const std::string data = mixed_data(100000);
    struct Case {
        int zlib_level;
        int strategy;
    };
    // Ten strengths with the default strategy, then four other strategies at strength 6. Level 0
    // makes every stream longer than its slice, so that file consists of raw slices only.
    std::vector<Case> cases;
    for (int z = 0; z <= 9; ++z) cases.push_back({z, Z_DEFAULT_STRATEGY});
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) cases.push_back({6, strategy});
    for (const Case &c : cases) {
        for (int level : {0, 3}) {
            SCOPED_TRACE("zlib level " + std::to_string(c.zlib_level) + " strategy " + std::to_string(c.strategy) +
                         " vpack level " + std::to_string(level));
            const std::string file = zlib_vpack(data, level, c.zlib_level, c.strategy);
            // The book needs a START so that it can be written with its catalogue. It is removed
            // at once, because a plain file would be preferred to the compressed one.
            EbBook book({{"DICT", "x"}});
            std::remove(book.file("DICT/START").c_str());
            write_file(book.file("DICT/START.VPK"), file);
            int kind = -1;
            EXPECT_TRUE(read_through_library(book.path, "DICT/START", &kind) == data);
            EXPECT_EQ(kind, VORN_KIND_VPACK);
            // The library has read the file before this run, which moves it: after success the
            // plain file exists and the compressed one is gone. The order cannot be swapped.
            Outcome r = vpack({"-u", "-q", "-o", book.path, book.path});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(book.file("DICT/START")) == data);
            EXPECT_FALSE(file_exists(book.file("DICT/START.VPK")));
        }
    }
}

// Sequential reading fetches stored bytes ahead; reads that interleave two
// files, jump back, or reuse a closed file's descriptor number still get
// each file's own bytes.
TEST(VpackRead, InterleavedJumpingAndReopenedReads) {
    TempDir dir;
    const std::string a = mixed_data(300000), b = book_text(200000, 8);
    write_file(dir.path + "/A.VPK", vpack_bytes(a, 0));
    write_file(dir.path + "/B.VPK", vpack_bytes(b, 1));
    // Opens the file by its full path without binding a book, so only the reader is at work here.
    auto open_file = [&](const char *name, BookFile *f) { return vorn_zopen2(f, (dir.path + "/" + name).c_str()); };
    BookFile fa{}, fb{};
    int da = open_file("A.VPK", &fa), db = open_file("B.VPK", &fb);
    ASSERT_GE(da, 0);
    ASSERT_GE(db, 0);
    std::string got_a, got_b;
    char buffer[3000];
    // Even turns read A and odd turns read B. The loop goes on until both are complete, so the
    // file that ends first is still read on its turns; those reads must return 0 and not an error.
    for (int turn = 0; got_a.size() < a.size() || got_b.size() < b.size(); ++turn) {
        const bool on_a = turn % 2 == 0;
        BookFile &f = on_a ? fa : fb;
        std::string &got = on_a ? got_a : got_b;
        // The length grows by one each turn, so reads begin and end at shifting places within the
        // slices. It is at most 2999, which fits the buffer.
        int n = vorn_zread(&f, on_a ? da : db, buffer, 1000 + turn % 2000);
        ASSERT_GE(n, 0);
        got.append(buffer, std::size_t(n));
        // This happens at turns 36, 73, 110 and so on up to 295, alternating between the files
        // because 37 is odd. Without the bound of 300 the text could be cut back again and again
        // and the loop might not end.
        if (turn % 37 == 36 && turn < 300) {  // back to an earlier place, and on from there
            // At turn 36, A has had 19 reads. If each was filled, that is 19 * 1000 + (0 + 2 + ...
            // + 36) = 19342 bytes, so the jump goes to 6447, in the middle of slice 3.
            const int at = int(got.size() / 3);
            ASSERT_EQ(vorn_zlseek(&f, on_a ? da : db, at, SEEK_SET), at);
            // Cut to the place sought, so that the bytes read again are appended where they belong
            // and the final comparison covers them.
            got.resize(std::size_t(at));
        }
    }
    EXPECT_TRUE(got_a == a);
    EXPECT_TRUE(got_b == b);
    // B's descriptor number comes back with A: nothing of B is served.
    vorn_zclose(&fb, db);
    // fa is still open on the same file, so two readers of A exist at once, each with its own
    // state and position.
    BookFile again{};
    int d2 = open_file("A.VPK", &again);
    ASSERT_GE(d2, 0);
    std::string whole(a.size(), '\0');
    // One read for all 300000 bytes, which crosses 147 slices, must be filled completely.
    EXPECT_EQ(vorn_zread(&again, d2, whole.data(), int(whole.size())), int(a.size()));
    EXPECT_TRUE(whole == a);
    vorn_zclose(&again, d2);
    vorn_zclose(&fa, da);
}

TEST(VpackCompress, IncompressibleSlicesAreStoredRaw) {
    // Three full slices of noise and a fourth with 100 bytes of it. The fourth is mostly zero
    // padding and so compresses, which is why the loop below checks only the first three lengths.
    const std::string data = noise(3 * 4096 + 100);
    EbBook book({{"DICT", data}});
    ASSERT_EQ(vpack({"-q", "-l", "1", "-o", book.path, book.path}).status, 0);
    const std::string got = read_file(book.file("DICT/START.VPK"));
    EXPECT_EQ(got, expected_vpack(data, 1));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(vpack_entry(got, data.size(), i + 1) - vpack_entry(got, data.size(), i), 4096u);
}

// The index entry width comes from the original size alone, but raw slices
// with the header and the index can make the file longer than that: just
// under a width boundary an incompressible file's offsets do not fit.  Such
// a file fails, naming it; no output is left and the input stays.
TEST(VpackCompress, OffsetsThatDoNotFitTheIndexFailTheFile) {
    // For 65535 bytes of noise at level 0 there are 32 raw slices: 22 + 33 * 2 + 65536 = 65624,
    // more than a 2-byte entry can hold. At level 3 there are only 4 slices, but 22 + 5 * 2 +
    // 65536 = 65568 is still too much. One byte more of input selects 3-byte entries, and the same
    // data fits.
    struct Case {
        std::size_t size;
        bool random;
        int level;
        bool fits;
    };
    std::vector<Case> cases;
    for (int level = 0; level <= 3; ++level) {
        cases.push_back({65535, true, level, false});   // 2-byte entries, > 65535 bytes stored
        cases.push_back({65535, false, level, true});   // compressible: fits
        cases.push_back({65536, true, level, true});    // 3-byte entries
        // At level 0 this is 63288 bytes, or 31 slices: 22 + 32 * 2 + 63488 = 63574, which a
        // 2-byte entry can hold. Taking off a whole slice makes room for the header and the index
        // at every level.
        cases.push_back({65536 - (std::size_t(2048) << level) - 200, true, level, true});  // one slice less
    }
    // The same limit one width up: 1024 raw slices of 16384 bytes are already 16777216 bytes, one
    // more than the largest 3-byte value, before the header and index are added.
    cases.push_back({16777215, true, 3, false});  // 3-byte entries, > 16777215 bytes stored
    cases.push_back({16777215, true, 0, false});
    cases.push_back({16777215, false, 3, true});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.random ? " random" : " text") + " level " +
                     std::to_string(c.level));
        const std::string data = c.random ? noise(c.size, unsigned(c.size + c.level))
                                 : c.size > 1000000 ? std::string(c.size, 'a')
                                                    : book_text(c.size);
        const std::string want = expected_vpack(data, c.level);
        EXPECT_EQ(want.empty(), !c.fits);  // the in-memory encoder refuses it too
        EbBook book({{"DICT", data}});
        const std::string input = book.file("DICT/START"), output = book.file("DICT/START.VPK");
        // Test mode runs first because it leaves the book untouched. The real run that follows
        // moves the input when it succeeds. Both must come to the same verdict, so the size limit
        // cannot be checked only while writing.
        for (bool test : {true, false}) {
            std::vector<std::string> args{"-l", std::to_string(c.level), "-o", book.path, book.path};
            if (test) args.insert(args.begin(), "-t");
            Outcome r = vpack(args);
            EXPECT_EQ(r.status, c.fits ? 0 : 1) << r.err;
            if (c.fits) {
                if (!test) {
                    EXPECT_TRUE(read_file(output) == want);
                    EXPECT_FALSE(file_exists(input));
                    // The plain START is gone by now, so the library can only be reading the
                    // compressed file.
                    EXPECT_TRUE(read_through_library(book.path, "DICT/START") == data);
                }
            } else {
                EXPECT_NE(r.err.find(program + ": the compressed file does not fit its slice index: " + input +
                                     "\n\n"),
                          std::string::npos)
                    << r.err;
                EXPECT_FALSE(file_exists(output));
                EXPECT_TRUE(read_file(input) == data);
            }
        }
    }
}

// Progress lines come every 2 MiB of input whatever the level, and are the
// same with one thread and with several.
TEST(VpackCompress, ProgressLines) {
    const std::size_t size = 5 * 1024 * 1024 + 10;
    const std::string text = book_text(size);
    std::string first;
    for (const char *threads : {"1", "4"}) {
        EbBook book({{"DICT", text}});
        Outcome r = vpack({"-k", "-l", "2", "-o", book.path, book.path}, {std::string("VPACK_THREADS=") + threads});
        ASSERT_EQ(r.status, 0);
        // At level 2 this is 641 slices of 8192 bytes, and 2 MiB is 256 slices. The lines come at
        // 256 slices (39.9%) and at 512 (79.9%); a third would need 768.
        const std::size_t K = (size + 8191) / 8192;
        char line1[80], line2[80];
        std::snprintf(line1, sizeof line1, "%4.1f%% done (%lu / %lu bytes)\n", 256 * 100.0 / double(K),
                      256ul * 8192, (unsigned long)size);
        std::snprintf(line2, sizeof line2, "%4.1f%% done (%lu / %lu bytes)\n", 512 * 100.0 / double(K),
                      512ul * 8192, (unsigned long)size);
        // The two lines must be followed at once by the completed line, which rules out further
        // progress lines between them.
        EXPECT_NE(r.out.find(std::string(line1) + line2 + "completed ("), std::string::npos) << r.out;
        std::string all = r.out + read_file(book.file("DICT/START.VPK"));
        // Each run has its own temporary directory, so its path is replaced by a fixed letter
        // before the outputs are compared. The replacement does not contain the path, so the
        // search comes to an end.
        for (std::size_t at; (at = all.find(book.path)) != std::string::npos;) all.replace(at, book.path.size(), "B");
        if (first.empty()) first = all;
        else EXPECT_TRUE(first == all);
    }
}

// The uncompressor reports every 1024 slices, whatever the level, and
// whatever the number of threads that expand slices.
TEST(VpackUncompress, ProgressLines) {
    // 3145733 bytes. At level 0 that is 1537 slices and one progress line, at slice 1024 (66.6%).
    // At level 1 it is 769 slices, fewer than 1024, so no line is expected at all.
    const std::string text = book_text(3 * 1024 * 1024 + 5);
    for (int level : {0, 1})
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        EbBook book({{"DICT", "x"}});
        std::remove(book.file("DICT/START").c_str());
        write_file(book.file("DICT/START.VPK"), vpack_bytes(text, level));
        TempDir out;
        Outcome r = vpack({"-u", "-o", out.path, book.path}, {std::string("VPACK_THREADS=") + threads});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t S = std::size_t(2048) << level, K = (text.size() + S - 1) / S;
        std::string lines;
        // The program reports when a count is reached, so a total of exactly 1024 slices would
        // still have its line; hence the comparison includes K.
        for (std::size_t i = 1024; i <= K; i += 1024) {
            char line[80];
            std::snprintf(line, sizeof line, "%4.1f%% done (%lu / %lu bytes)\n", double(i) * 100.0 / double(K),
                          (unsigned long)(i * S), (unsigned long)text.size());
            lines += line;
        }
        // lines may be empty, in which case this demands that the completed line directly follow
        // the output line.
        EXPECT_NE(r.out.find("<==\noutput to " + out.path + "/DICT/START\n" + lines + "completed ("), std::string::npos)
            << r.out;
        EXPECT_TRUE(read_file(out.path + "/DICT/START") == text);
    }
}

TEST(VpackCompress, TestModeWritesNothing) {
    const std::string text = book_text(70000);
    EbBook book({{"DICT", text}});
    TempDir out;
    const std::string o = real(out.path);
    // The output directory does not exist. Test mode must neither create it nor fail for want of
    // it, though the messages still name the files that would be written there.
    Outcome r = vpack({"-t", "-o", o + "/new", book.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(o + "/new"));
    EXPECT_EQ(read_file(book.file("DICT/START")), text);
    EXPECT_TRUE(file_exists(book.file("CATALOG")));
    // The size line shows what the file would be.
    const std::string total = std::to_string(expected_vpack(text).size());
    EXPECT_NE(r.out.find("completed (70000 / 70000 bytes)\n70000 -> " + total + " bytes ("), std::string::npos)
        << r.out;
    // The copier prints its head lines and a newline on standard error.
    EXPECT_NE(r.out.find("==> copy " + book.path + "/CATALOG <==\noutput to " + o + "/new/CATALOG\n"),
              std::string::npos);
    EXPECT_EQ(r.err, program + ": no such file: " + book.path + "/LANGUAGE\n\n");
}

TEST(VpackCompress, NoOverwriteOverAnExistingTreeSkipsEverything) {
    EbBook book({{"DICT", book_text(3000)}, {"MORE", book_text(4000, 2)}});
    TempDir out;
    const std::string o = real(out.path);
    // -k keeps the inputs in the book, which the later runs in this test need.
    ASSERT_EQ(vpack({"-k", "-o", o, book.path}).status, 0);
    const std::string before = read_file(o + "/MORE/START.VPK");
    Outcome again = vpack({"-k", "-n", "-o", o, book.path});
    EXPECT_EQ(again.status, 0);
    // For each subbook the directory line comes before the skip line. The last skip belongs to
    // CATALOG, which is handled after the missing LANGUAGE. Skipping is not a failure, so the
    // status stays 0.
    EXPECT_EQ(again.err, "debug: the directory already exists: " + o + "/DICT\n"
                         "already exists, skip the file\n\n"
                         "debug: the directory already exists: " + o + "/MORE\n"
                         "already exists, skip the file\n\n" +
                         program + ": no such file: " + book.path + "/LANGUAGE\n"
                         "already exists, skip the file\n\n");
    EXPECT_EQ(read_file(o + "/MORE/START.VPK"), before);
    // Quiet drops the skip warnings; force replaces the files.
    Outcome quiet = vpack({"-k", "-q", "-o", o, book.path});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err.find("already exists, skip"), std::string::npos);
    // The compressed file would be the same as before, so different contents are planted to show
    // that -f really replaced it.
    write_file(o + "/MORE/START.VPK", "stale");
    ASSERT_EQ(vpack({"-k", "-f", "-q", "-o", o, book.path}).status, 0);
    EXPECT_EQ(read_file(o + "/MORE/START.VPK"), before);
}

TEST(VpackCompress, SubbookSelection) {
    EbBook book({{"A", "aaaa"}, {"B", "bbbb"}, {"C", "cccc"}});
    TempDir out;
    const std::string o = real(out.path);
    // Names are matched without regard to case, repeats are dropped within one -S and across
    // several, and an unknown name only draws a warning, so the status is still 0.
    Outcome r = vpack({"-k", "-S", "b,a,b", "-S", "zz", "-S", "A", "-o", o, book.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find(program + ": unknown subbook `ZZ'\n"), 0u) << r.err;
    // In the order given, once each.
    std::size_t b = r.out.find("==> compress " + book.path + "/B/START");
    std::size_t a = r.out.find("==> compress " + book.path + "/A/START");
    // If B had not been compressed at all, b would be npos, the largest value, and this would fail
    // as well.
    EXPECT_LT(b, a);
    EXPECT_EQ(r.out.find("==> compress " + book.path + "/A/START", a + 1), std::string::npos);
    EXPECT_FALSE(file_exists(o + "/C"));
    EXPECT_TRUE(file_exists(o + "/A/START.VPK"));
    EXPECT_TRUE(file_exists(o + "/B/START.VPK"));
}

// The output name form follows the book unless -c and -s say otherwise.
TEST(VpackCompress, OutputNamesFollowTheBook) {
    NameForm lower_version{VORN_NAMES_LOWER, VORN_ENDING_ISO_VERSION};
    // An ending is applied according to the name. "dot" adds a period only where there is none, so
    // start.vpk stays as it is and catalog becomes catalog. with a period. "both" gives CATALOG.;1
    // but START.VPK;1. An option that is not given leaves that half of the form as the book has
    // it.
    struct Case {
        std::vector<std::string> options;
        std::string vpk, catalog;
    } cases[] = {
        {{}, "dict/start.vpk;1", "catalog;1"},
        {{"-c", "upper"}, "DICT/START.VPK;1", "CATALOG;1"},
        {{"-s", "none"}, "dict/start.vpk", "catalog"},
        {{"-s", "dot"}, "dict/start.vpk", "catalog."},
        {{"-s", "both", "-c", "upper"}, "DICT/START.VPK;1", "CATALOG.;1"},
    };
    const std::string text = book_text(3000);
    for (const Case &c : cases) {
        // A new book for each case, because a successful run without -k moves the files out of it.
        EbBook book({{"DICT", text}}, lower_version);
        TempDir out;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out.path, book.path});
        Outcome r = vpack(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out.path + "/" + c.vpk), expected_vpack(text)) << c.vpk;
        EXPECT_TRUE(file_exists(out.path + "/" + c.catalog)) << c.catalog;
        EXPECT_FALSE(file_exists(book.file("DICT/START")));
        // The library reads the compressed book under the output's name form.
        if (c.options.empty()) {
            int kind = -2;
            EXPECT_EQ(read_through_library(out.path, "DICT/START", &kind), text);
            EXPECT_EQ(kind, VORN_KIND_VPACK);
        }
    }
}

// ---------------------------------------------------------------------
// EPWING books: HONMON or HONMON2, fonts in GAIJI.

struct EpwingBook {
    TempDir dir;
    std::string path;
    NameForm form;
    // Makes a book with one subbook, JITEN, and its DATA directory, but no data files. The fonts
    // are only named in the catalogue; a test adds those it wants with put(), and the rest count
    // as missing.
    EpwingBook(const std::vector<std::string> &fonts, NameForm f = {}) : form(f) {
        set_time(write_catalog(dir.path, VORN_DISC_EPWING, {{"title", "JITEN", 1, fonts}}, form));
        make_directories(dir.path + "/" + form.apply_directory("JITEN/DATA"));
        path = real(dir.path);
    }
    // Stores bytes under the book's name form and returns the path used. The time is set here so
    // that the file can later be compared with expected_vpack.
    std::string put(const std::string &relative, const std::string &bytes) {
        std::string p = write_book_file(path, relative, bytes, form);
        set_time(p);
        return p;
    }
    std::string file(const std::string &relative) const { return path + "/" + form.apply(relative); }
    // The name the compressor gives relative + ".VPK": the extension is the
    // period, so only the version is added.
    std::string vpk(const std::string &relative) const {
        // In a lower-case book whose names end in a period and a version, JITEN/DATA/HONMON gives
        // jiten/data/honmon.vpk;1, with no second period before the version.
        bool version = form.ending == VORN_ENDING_ISO_VERSION || form.ending == VORN_ENDING_PERIOD_VERSION;
        return path + "/" + form.apply_directory(relative + ".VPK") + (version ? ";1" : "");
    }
};

// HONMON2 in, plain text out: the library reads the same text in all three
// forms (EPWING-compressed, vpack, plain).
TEST(VpackEpwing, Honmon2ThroughVpackAndBack) {
    const std::string text = book_text(3 * 2048 + 500);
    // HONMON2 holds whole pages of 2048 bytes, so the 6644 bytes of text come back as 8192 with
    // padding at the end. From here on the padded text is the original, and the compressed and
    // plain files are compared with it.
    const std::string pages = pad(text, 4 * 2048);
    for (NameForm form : {NameForm{}, NameForm{VORN_NAMES_LOWER, VORN_ENDING_PERIOD_VERSION}}) {
        EpwingBook book({"GAI16H", "GAI16F"}, form);
        book.put("JITEN/DATA/HONMON2", honmon2_bytes(text).bytes);
        book.put("JITEN/GAIJI/GAI16H", book_text(2048, 5));
        // Asks for HONMON in all three states, even while the book holds only HONMON2; finding the
        // stored file is the library's work.
        auto read_text = [](const std::string &top) { return read_through_library(top, "JITEN/DATA/HONMON"); };
        ASSERT_EQ(read_text(book.path), pages);

        Outcome info = vpack({"-i", book.path});
        EXPECT_EQ(info.status, 0);
        const std::string honmon2 = book.file("JITEN/DATA/HONMON2");
        char percent[16];
        std::snprintf(percent, sizeof percent, "%4.1f%%", double(read_file(honmon2).size()) * 100.0 / 8192.0);
        EXPECT_NE(info.out.find("==> " + honmon2 + " <==\n8192 -> " + std::to_string(read_file(honmon2).size()) +
                                " bytes (" + percent + ", EPWING compression)\n\n"),
                  std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("==> " + book.file("JITEN/GAIJI/GAI16H") + " <==\n2048 bytes (not compressed)\n\n"),
                  std::string::npos);
        // GAI16F is named in the catalogue but was never written. A missing font is reported
        // without failing the run, which is why the status above is 0.
        EXPECT_NE(info.err.find(program + ": no such file: " + book.file("JITEN/GAIJI/GAI16F") + "\n"),
                  std::string::npos);

        Outcome packed = vpack({"-o", book.path, book.path});
        ASSERT_EQ(packed.status, 0) << packed.err;
        // The input was HONMON2, yet the output is named after HONMON. The input is removed under
        // its own name.
        EXPECT_FALSE(file_exists(honmon2));
        EXPECT_EQ(read_file(book.vpk("JITEN/DATA/HONMON")), expected_vpack(pages));
        EXPECT_EQ(read_file(book.vpk("JITEN/GAIJI/GAI16H")), expected_vpack(book_text(2048, 5)));
        EXPECT_EQ(read_text(book.path), pages);

        // Going back does not restore HONMON2: the plain text is written as HONMON.
        Outcome plain = vpack({"-u", "-o", book.path, book.path});
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(read_file(book.file("JITEN/DATA/HONMON")), pages);
        EXPECT_EQ(read_file(book.file("JITEN/GAIJI/GAI16H")), book_text(2048, 5));
        EXPECT_FALSE(file_exists(book.vpk("JITEN/DATA/HONMON")));
        EXPECT_EQ(read_text(book.path), pages);
    }
}

TEST(VpackEpwing, DirectoriesMadeForTheWalk) {
    EpwingBook book({"GAI16H"});
    book.put("JITEN/DATA/HONMON", "text");
    TempDir out;
    const std::string o = real(out.path);
    Outcome r = vpack({"-k", "-o", o, book.path});
    EXPECT_EQ(r.status, 0);
    // Every directory line ends with a newline.
    EXPECT_EQ(r.err, "debug: make the directory: " + o + "/JITEN\n" + "debug: make the directory: " + o +
                         "/JITEN/DATA\n" + "debug: make the directory: " + o + "/JITEN/GAIJI\n" + program +
                         ": no such file: " + book.path + "/JITEN/GAIJI/GAI16H\n");
    EXPECT_TRUE(file_exists(o + "/JITEN/DATA/HONMON.VPK"));
    EXPECT_TRUE(file_exists(o + "/CATALOGS"));
    // The debug lines are progress notes: -q drops them.
    Outcome again = vpack({"-k", "-f", "-o", o, book.path});
    EXPECT_EQ(again.err.rfind("debug: the directory already exists: " + o + "/JITEN\n" +
                                  "debug: the directory already exists: " + o + "/JITEN/DATA\n",
                              0),
              0u)
        << again.err;
    Outcome quiet = vpack({"-k", "-f", "-q", "-o", o, book.path});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, program + ": no such file: " + book.path + "/JITEN/GAIJI/GAI16H\n");
    TempDir fresh;
    // Without its debug lines the program must still make the directories, which the check for
    // HONMON.VPK below confirms.
    Outcome quiet_new = vpack({"-k", "-q", "-o", real(fresh.path), book.path});
    EXPECT_EQ(quiet_new.status, 0);
    EXPECT_EQ(quiet_new.err, program + ": no such file: " + book.path + "/JITEN/GAIJI/GAI16H\n");
    EXPECT_TRUE(file_exists(fresh.path + "/JITEN/DATA/HONMON.VPK"));

    // A file where a directory belongs stops the walk with status 1.
    TempDir blocked;
    write_file(blocked.path + "/JITEN", "not a directory");
    const std::string b = real(blocked.path);
    Outcome stop = vpack({"-k", "-o", b, book.path});
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.err, "already exists, but not a directory: " + b + "/JITEN\n");
    // Empty standard output shows that the walk stopped before the first file was begun.
    EXPECT_EQ(stop.out, "");
    // So does a file on the way to the output directory.
    Outcome through = vpack({"-k", "-o", b + "/JITEN/out", book.path});
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(through.err, "already exists, but not a directory: " + b + "/JITEN\n");
    EXPECT_EQ(through.out, "");
    // A missing output directory is made with its missing parents, 0777
    // under the umask.
    Outcome missing = vpack({"-k", "-o", o + "/no/such", book.path});
    EXPECT_EQ(missing.status, 0) << missing.err;
    EXPECT_EQ(missing.err.rfind("debug: make the directory: " + o + "/no\n" + "debug: make the directory: " + o +
                                    "/no/such\n" + "debug: make the directory: " + o + "/no/such/JITEN\n",
                                0),
              0u)
        << missing.err;
    EXPECT_TRUE(file_exists(o + "/no/such/JITEN/DATA/HONMON.VPK"));
    EXPECT_TRUE(file_exists(o + "/no/such/CATALOGS"));
    // The mask can be read only by setting another, so it is changed and put back at once. The
    // program inherited the same mask; with 022 the directory has mode 0755.
    const mode_t mask = umask(022);
    umask(mask);
    struct stat made;
    ASSERT_EQ(stat((o + "/no").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0777 & ~mask);
    // Test mode makes nothing.
    Outcome test_run = vpack({"-t", "-o", o + "/not/made", book.path});
    EXPECT_EQ(test_run.status, 0);
    EXPECT_FALSE(file_exists(o + "/not"));
}

// Names from the catalogue that would leave the book are refused.
TEST(VpackEpwing, UnsafeNamesFromTheCatalogueAreRefused) {
    TempDir top;
    const std::string t = real(top.path);
    const std::string book = t + "/book";
    // The book lies one level below the temporary directory, so ".." leads to a DATA/HONMON
    // planted there. Were the name accepted, that file would be read, and its output would go
    // through out/.. to DATA/HONMON.VPK beside it. The second subbook is sound apart from one font
    // name.
    write_catalog(book, VORN_DISC_EPWING, {{"one", "..", 1, {}}, {"two", "JITEN", 1, {"..", "GAI16H"}}});
    write_book_file(book, "JITEN/DATA/HONMON", "text");
    write_book_file(book, "JITEN/GAIJI/GAI16H", "font");
    write_file(t + "/DATA/HONMON", "outside the book");
    make_directories(t + "/out");
    Outcome r = vpack({"-o", t + "/out", book});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(program + ": refused the subbook directory name `..': it leaves the book directory\n\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(program + ": refused the font file name `..' of the subbook `JITEN': it leaves the "
                                   "book directory\n\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(t + "/DATA/HONMON"), "outside the book");
    EXPECT_FALSE(file_exists(t + "/DATA/HONMON.VPK"));
    EXPECT_FALSE(file_exists(t + "/out/DATA"));
    // Only the bad names are refused. The other font of the same subbook is still compressed, even
    // though the run ends with status 1.
    EXPECT_TRUE(file_exists(t + "/out/JITEN/GAIJI/GAI16H.VPK"));
}

// ---------------------------------------------------------------------
// Uncompressor, lister and copier

TEST(VpackUncompress, CrcErrorKeepsTheInputAndFails) {
    const std::string text = book_text(10000);
    EbBook book({{"DICT", "placeholder"}});
    std::remove(book.file("DICT/START").c_str());
    std::string damaged = expected_vpack(text);
    // The checksum occupies bytes 14 to 17. Flipping one bit is certain to change it, while the
    // slices stay intact and expand normally.
    damaged[15] = char(damaged[15] ^ 0x40);  // the stored checksum
    const std::string vpk = book.file("DICT/START.VPK");
    write_file(vpk, damaged);
    for (bool test : {true, false}) {
        TempDir out;
        const std::string o = real(out.path);
        std::vector<std::string> args{"-u", "-k", "-o", o, book.path};  // -k: the catalogue stays
        if (test) args.insert(args.begin(), "-t");
        Outcome r = vpack(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(program + ": CRC error: " + o + "/DICT/START\n\n"), std::string::npos) << r.err;
        // The sum can be compared only after all the data is expanded, so the completed line and
        // the sizes appear before the error is known.
        EXPECT_NE(r.out.find("completed (10000 / 10000 bytes)\n" + std::to_string(damaged.size()) +
                             " -> 10000 bytes\n\n"),
                  std::string::npos);
        EXPECT_EQ(read_file(vpk), damaged);
        // The output, not what was compressed, is removed.
        EXPECT_FALSE(file_exists(o + "/DICT/START"));
    }
    // In place: no plain START is left to be read instead of the vpk, and
    // a second run fails again instead of skipping the file.
    for (int run = 0; run < 2; ++run) {
        // -k is not given here, so it is the failure alone that keeps the compressed file from
        // being removed.
        Outcome r = vpack({"-u", "-o", book.path, book.path});
        EXPECT_EQ(r.status, 1) << run;
        EXPECT_NE(r.err.find(program + ": CRC error: " + book.file("DICT/START") + "\n\n"), std::string::npos)
            << r.err;
        EXPECT_FALSE(file_exists(book.file("DICT/START")));
        EXPECT_EQ(read_file(vpk), damaged);
    }
}

TEST(VpackUncompress, DamagedSliceIsAnUnexpectedEof) {
    const std::string text = book_text(20000);
    EbBook book({{"DICT", "x"}});
    std::remove(book.file("DICT/START").c_str());
    std::string damaged = expected_vpack(text);
    // With entries 4 and 5 equal, slice 4 has length zero. The 20000 bytes make ten slices, so the
    // four before it expand properly and 8192 bytes are produced before the error.
    set_vpack_entry(damaged, text.size(), 5, vpack_entry(damaged, text.size(), 4));  // empty slice 4
    write_file(book.file("DICT/START.VPK"), damaged);
    TempDir out;
    const std::string o = real(out.path);
    Outcome r = vpack({"-u", "-o", o, book.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(program + ": unexpected EOF: " + book.path + "/DICT/START.VPK\n\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(file_exists(book.file("DICT/START.VPK")));
    // The slices before the bad one are not left as a cut plain file.
    EXPECT_FALSE(file_exists(o + "/DICT/START"));
    // Nor in place, beside the vpk they would shadow.
    Outcome in_place = vpack({"-u", "-o", book.path, book.path});
    EXPECT_EQ(in_place.status, 1);
    EXPECT_FALSE(file_exists(book.file("DICT/START")));
    EXPECT_EQ(read_file(book.file("DICT/START.VPK")), damaged);
}

TEST(VpackUncompress, PlainFileIsTheFirstCandidate) {
    // The two files hold different text, so the output tells which of them was read.
    EbBook book({{"DICT", "plain text"}});
    write_file(book.file("DICT/START.VPK"), expected_vpack("packed"));
    TempDir out;
    ASSERT_EQ(vpack({"-u", "-k", "-o", out.path, book.path}).status, 0);
    EXPECT_EQ(read_file(out.path + "/DICT/START"), "plain text");
}

TEST(VpackList, Lines) {
    EbBook book({{"A", ""}, {"B", ""}});
    std::remove(book.file("A/START").c_str());
    // The level is stored in the header even when there is no data, so the lister can name it for
    // an empty original.
    write_file(book.file("A/START.VPK"), vpack_bytes("", 2));
    const std::string text = book_text(40000);
    const std::string packed = vpack_bytes(text, 1);
    std::remove(book.file("B/START").c_str());
    write_file(book.file("B/START.VPK"), packed);
    // With LANGUAGE present nothing in the book is missing, which is what lets the test require an
    // empty standard error.
    write_file(book.file("LANGUAGE"), "0123456789");
    Outcome r = vpack({"-i", "-q", "-t", book.path});  // quiet and test are ignored
    EXPECT_EQ(r.status, 0);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%4.1f%%", double(packed.size()) * 100.0 / 40000.0);
    // An empty original has no percentage, because the ratio would divide by zero; the words
    // "empty original file" stand in its place.
    EXPECT_EQ(r.out, "==> " + book.path + "/A/START.VPK <==\n"
                     "0 -> 24 bytes (empty original file, vpack level 2 compression)\n\n"
                     "==> " + book.path + "/B/START.VPK <==\n"
                     "40000 -> " + std::to_string(packed.size()) + " bytes (" + percent +
                         ", vpack level 1 compression)\n\n"
                     "==> " + book.path + "/LANGUAGE <==\n10 bytes (not compressed)\n\n"
                     "==> " + book.path + "/CATALOG <==\n" + catalog_size(book.file("CATALOG")) +
                         " bytes (not compressed)\n\n");
    EXPECT_EQ(r.err, "");

    // A vpk that is not a vpack file cannot be opened.
    write_file(book.file("B/START.VPK"), "not vpack");
    Outcome bad = vpack({"-i", book.path});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(": cannot open the file, "), std::string::npos);
    EXPECT_NE(bad.err.find(": " + book.path + "/B/START.VPK\n\n"), std::string::npos) << bad.err;
}

// A FIFO, a directory or a device in place of a data file is a file that
// fails (status 1), not a missing one, in every action; nothing waits.
TEST(VpackFailures, FilesThatAreNotRegularFailTheirFile) {
    for (const char *kind : {"FIFO", "directory", "device"}) {
        // The plain compressor with -k, the uncompressor, the lister and the compressor in test
        // mode. Every pairing has a fresh book, since -u may change it.
        for (const char *action : {"-k", "-u", "-i", "-t"}) {
            SCOPED_TRACE(::testing::Message() << kind << " " << action);
            EbBook book({{"DICT", book_text(3000)}});
            const std::string language = book.file("LANGUAGE");
            // Each kind is troublesome in its own way: opening a FIFO for reading normally waits
            // for a writer, and /dev/zero never comes to an end. The link to the device also shows
            // that the type is judged after links are followed.
            const int made = kind == std::string("FIFO")        ? ::mkfifo(language.c_str(), 0600)
                             : kind == std::string("directory") ? ::mkdir(language.c_str(), 0700)
                                                                : ::symlink("/dev/zero", language.c_str());
            ASSERT_EQ(made, 0);
            TempDir out;
            const std::string o = real(out.path);
            Outcome r = vpack({action, "-o", o, book.path});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(program + ": cannot open the file, "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(": " + language + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("no such file"), std::string::npos) << r.err;
            // The other files are done all the same.
            if (action == std::string("-k")) {
                EXPECT_TRUE(file_exists(o + "/DICT/START.VPK"));
            }
        }
    }
}

TEST(VpackCopy, CatalogueCopyInTestModeReplacesNothing) {
    EbBook book({{"DICT", "x"}});
    TempDir out;
    const std::string o = real(out.path);
    write_file(o + "/CATALOG", "old");
    Outcome r = vpack({"-t", "-f", "-o", o, book.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(o + "/CATALOG"), "old");
    EXPECT_TRUE(file_exists(book.file("CATALOG")));
    // The same options without -t, and with -k so that the original catalogue is still there to
    // compare with.
    Outcome real_run = vpack({"-f", "-k", "-o", o, book.path});
    EXPECT_EQ(real_run.status, 0);
    EXPECT_EQ(read_file(o + "/CATALOG"), read_file(book.file("CATALOG")));
}

// ---------------------------------------------------------------------
// Interrupts and failures never lose data.

TEST(VpackSignals, InterruptRemovesThePartialOutputAndKeepsTheInput) {
    // Large enough for the first progress line, at 2 MiB, to come long before the end, so the
    // signal arrives while the output is only partly written.
    const std::string data = noise(24 * 1024 * 1024);
    EbBook book({{"DICT", data}});
    int pipe_out[2];
    ASSERT_EQ(pipe(pipe_out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pipe_out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(pipe_out[0]);
        close(pipe_out[1]);
        // One thread keeps the work slow, which widens the time in which the signal can arrive.
        setenv("VPACK_THREADS", "1", 1);
        execl(program.c_str(), program.c_str(), "-o", book.path.c_str(), book.path.c_str(), (char *)nullptr);
        // Reached only if execl fails. _exit runs no destructors and no exit handlers, so the
        // child does not remove the parent's temporary directory or flush its copy of the test
        // output.
        _exit(127);
    }
    // While the parent held the write end open, a child that died early would never cause an end
    // of file, and the loop below would wait for ever.
    close(pipe_out[1]);
    // Wait for the first progress line: the output is open and growing.
    std::string seen;
    // One byte at a time, so the signal goes out as soon as the text is complete and not when some
    // larger buffer has filled.
    char c;
    while (seen.find("done (") == std::string::npos && read(pipe_out[0], &c, 1) == 1) seen += c;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the child has ended. If it were closed sooner, a write by the child could
    // raise SIGPIPE and kill it before it cleans up.
    close(pipe_out[0]);
    ASSERT_NE(seen.find("done ("), std::string::npos) << seen;
    // The program must end through its own exit with status 1, not be killed by the signal;
    // otherwise it could not have removed the partial output.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(file_exists(book.file("DICT/START.VPK")));
    EXPECT_TRUE(read_file(book.file("DICT/START")) == data);
}

TEST(VpackFailures, UnwritableOutputFailsAndKeepsTheInput) {
    // Permission bits do not stop root, so the directory made read-only further down would not
    // make the run fail.
    if (geteuid() == 0) {
        // Root writes anywhere; a full device stands in for a read-only one.
        if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
        EbBook book({{"DICT", book_text(9000)}});
        TempDir out;
        const std::string o = real(out.path);
        make_directories(o + "/DICT");
        // Opening /dev/full succeeds but every write fails for want of space, so this takes the
        // path of a failed write, whereas the case below is a failed open.
        symlink("/dev/full", (o + "/DICT/START.VPK").c_str());
        Outcome r = vpack({"-o", o, book.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(program + ": cannot write to the file: " + o + "/DICT/START.VPK\n\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(book.file("DICT/START")), book_text(9000));
        return;
    }
    EbBook book({{"DICT", book_text(9000)}});
    TempDir out;
    const std::string o = real(out.path);
    make_directories(o + "/DICT");
    // Without write permission on the directory no new file can be created in it. The directory
    // already exists, so the program does not fail earlier while making it.
    chmod((o + "/DICT").c_str(), 0555);
    Outcome r = vpack({"-o", o, book.path});
    // Restored before the checks, so that the temporary directory can be emptied whatever their
    // result.
    chmod((o + "/DICT").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(program + ": cannot open the file, Permission denied: " + o + "/DICT/START.VPK\n\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(book.file("DICT/START")), book_text(9000));
}

}  // namespace

namespace {

// With a terminal on standard input the overwrite decision asks.
TEST(VpackOverwrite, AsksOnATerminal) {
    EbBook book({{"DICT", book_text(3000)}});
    TempDir out;
    const std::string o = real(out.path);
    make_directories(o + "/DICT");
    // Both outputs exist beforehand, and their contents show afterwards which was replaced.
    write_file(o + "/DICT/START.VPK", "stale");
    write_file(o + "/CATALOG", "old");

    int master = -1;
    // The child gets the new terminal as its standard input, output and error, so seen collects
    // both streams in one text.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no terminal devices here";
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "-k", "-o", o.c_str(), book.path.c_str(), (char *)nullptr);
        _exit(127);
    }
    // An unclear answer and one too long are asked again; then yes, then no.
    const std::string answers = "maybe\n" + std::string(100, 'y') + "\n  y \t\nN\n";
    // All answers are written ahead; the terminal holds them until the program reads a line.
    // Blanks and tabs around an answer are ignored, and so is its case.
    ASSERT_EQ(write(master, answers.data(), answers.size()), ssize_t(answers.size()));
    std::string seen;
    char buffer[4096];
    // Read to the end before waiting for the child, which could otherwise block on a full terminal
    // buffer. Once the child has closed its side, read on Linux returns an error and not 0, and
    // the loop stops for both.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, std::size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_EQ(read_file(o + "/DICT/START.VPK"), expected_vpack(book_text(3000)));
    EXPECT_EQ(read_file(o + "/CATALOG"), "old");
    // The terminal turns each newline written into a carriage return and a newline, so the
    // expected text ends in both.
    EXPECT_NE(seen.find("the file already exists: " + o + "/DICT/START.VPK\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("the file already exists: " + o + "/CATALOG\r\n"), std::string::npos) << seen;
    // Asked for "maybe", twice for the line of 100 characters, for "y" and "N".
    std::size_t asked = 0;
    for (std::size_t at = 0; (at = seen.find("do you wish to overwrite (y or n)? ", at)) != std::string::npos; ++at)
        ++asked;
    EXPECT_EQ(asked, 5u) << seen;
}

// The default output directory is "." as given, not made absolute.
TEST(VpackOutputDirectory, DefaultIsTheWorkingDirectoryAsDot) {
    EbBook book({{"DICT", "abc"}});
    TempDir out;
    // Calls run_process directly, because the vpack helper does not let a test choose the working
    // directory, and here the output directory is that one.
    ProcessResult r = run_process({program, "-k", book.path}, "", {}, out.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("output to ./DICT/START.VPK\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("debug: make the directory: ./DICT\n", 0), 0u);
    EXPECT_EQ(read_file(out.path + "/DICT/START.VPK"), expected_vpack("abc"));
    // A relative -o is made absolute.
    ProcessResult rel = run_process({program, "-k", "-f", "-o", "sub/..", book.path}, "", {}, out.path);
    EXPECT_NE(rel.out.find("output to " + real(out.path) + "/DICT/START.VPK\n"), std::string::npos) << rel.out;
}

}  // namespace
