// Faults injected into whole vpack runs: writes that stop part-way (a file
// size limit), interrupts while a file is being written, damaged vpack and
// HONMON2 inputs, missing and unreadable inputs.  In every case no input
// file may be removed or changed, an interrupted output is removed, and the
// exit status says whether every file of the walk went through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "book_writer.h"
#include "test_data.h"
#include "honmon2_writer.h"
#include "vorn.h"
#include "vpack_writer.h"

using namespace vorn_test;

namespace {

const std::string program = VORN_VPACK;
constexpr long source_time = 1000000000;  // mtime given to every input

// The vpack file the compressor writes for an input of data.
std::string packed(const std::string &data) { return vpack_bytes(data, 0, uint32_t(source_time)); }

void set_time(const std::string &path) {
    struct timespec times[2] = {{source_time, 0}, {source_time, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string real(const std::string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}


off_t size_of(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// ---------------------------------------------------------------------
// Every regular file under a directory with its bytes, modification time
// and mode, to show that a run changed nothing it should not have.

struct FileState {
    std::string bytes;
    long long mtime_ns = 0;
    unsigned mode = 0;
    bool operator==(const FileState &) const = default;
};
using Tree = std::map<std::string, FileState>;

Tree snapshot(const std::string &dir) {
    Tree tree;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FileState state;
        std::ifstream in(entry.path(), std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            state.bytes = s.str();
        } else {
            state.bytes = "<unreadable>";
        }
        state.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        state.mode = unsigned(st.st_mode);
        tree[entry.path().string().substr(dir.size())] = state;
    }
    return tree;
}

// Names of the files that differ between the trees ("" when none).
std::string differences(const Tree &expected, const Tree &got) {
    std::string out;
    for (const auto &[name, state] : expected) {
        auto it = got.find(name);
        if (it == got.end())
            out += "removed " + name + "\n";
        else if (!(it->second == state))
            out += "changed " + name + "\n";
    }
    for (const auto &[name, state] : got)
        if (!expected.count(name)) out += "added " + name + "\n";
    return out;
}

Tree without(Tree tree, const std::vector<std::string> &names) {
    for (const std::string &name : names) tree.erase(name);
    return tree;
}

// ---------------------------------------------------------------------
// Running vpack with changes made in the child before it starts.

struct RunResult {
    std::string out, err;
    int status = -1;  // exit status, or 128 + signal number
};

void reset_child_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts vpack with standard input from /dev/null and standard output and
// error on the given pipes; in_child runs in the child before exec.
pid_t start_vpack(const std::vector<std::string> &args, const std::function<void()> &in_child, const int out[2],
                  const int err[2]) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
    reset_child_signals();
    if (in_child) in_child();
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

RunResult run_vpack(const std::vector<std::string> &args, const std::function<void()> &in_child = {}) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = start_vpack(args, in_child, out, err);
    if (pid < 0) return {};
    close(out[1]);
    close(err[1]);
    RunResult run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    char buffer[65536];
    for (int open_count = 2; open_count > 0;) {
        if (poll(fds, 2, -1) < 0) continue;
        for (pollfd &p : fds) {
            if (p.fd < 0 || !p.revents) continue;
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n > 0) {
                (p.fd == out[0] ? run.out : run.err).append(buffer, std::size_t(n));
            } else {
                close(p.fd);
                p.fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // In the sanitizer build a leak or a fault is reported here, and its
    // exit status could pass for the failure the test expects.
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    return run;
}

// A file size limit in the child.  With SIGXFSZ ignored a write past limit
// bytes fails with EFBIG; with its default action (as a shell's ulimit -f
// leaves it) it would kill the process, unless vpack ignores it itself.
std::function<void()> file_size_limit(rlim_t limit, bool ignore_signal = true) {
    return [limit, ignore_signal] {
        signal(SIGXFSZ, ignore_signal ? SIG_IGN : SIG_DFL);
        struct rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
    };
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------
// Books.

// An EB book of the given subbooks; each subbook's files are given by
// name relative to the subbook directory ("START", "START.VPK").
struct Book {
    TempDir top;
    std::string path, out;
    Book(const std::vector<std::pair<std::string, std::map<std::string, std::string>>> &subbooks,
         int disc = VORN_DISC_EB, std::size_t catalog_size = 0) {
        std::vector<CatalogSubbook> records;
        for (const auto &[directory, files] : subbooks) {
            records.push_back({"title", directory, 1, {}});
            for (const auto &[name, bytes] : files) write_book_file(top.path + "/book", directory + "/" + name, bytes);
        }
        std::string catalog = catalog_bytes(disc, records);
        if (catalog.size() < catalog_size) catalog = pad(catalog, catalog_size);
        write_file(top.path + "/book/" + (disc == VORN_DISC_EB ? "CATALOG" : "CATALOGS"), catalog);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(top.path + "/book"))
            if (entry.is_regular_file()) set_time(entry.path());
        make_directories(top.path + "/out");
        path = real(top.path + "/book");
        out = real(top.path + "/out");
    }
};

// ---------------------------------------------------------------------
// A write that fails part-way.

TEST(VpackFaults, WriteFailingPartWayFailsTheFileAndKeepsItsInput) {
    const std::string big = book_text(3 << 20), small = book_text(5000, 3);
    const std::string big_packed = packed(big), small_packed = packed(small);
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compress" : "uncompress");
        // BIG comes first in the walk; its failure must not stop SMALL.
        Book book(compress ? std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
                                 {"BIG", {{"START", big}}}, {"SMALL", {{"START", small}}}}
                           : std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
                                 {"BIG", {{"START.VPK", big_packed}}},
                                 {"SMALL", {{"START.VPK", small_packed}}}});
        const std::string in_name = compress ? "START" : "START.VPK";
        const std::string out_name = compress ? "START.VPK" : "START";
        const std::string big_out = book.out + "/BIG/" + out_name;
        const off_t big_size = off_t(compress ? big_packed.size() : big.size());
        const off_t small_size = off_t(compress ? small_packed.size() : small.size());
        const Tree before = snapshot(book.path);

        struct Case {
            rlim_t limit;
            bool test;
            bool big_ok, small_ok;
            bool signal_ignored = true;  // SIGXFSZ as the run starts
        } cases[] = {
            {0, false, false, false},                          // not one byte
            {10, false, false, false},                         // inside the header
            {rlim_t(small_size), false, false, true},          // the small file just fits
            {rlim_t(big_size / 2), false, false, true},        // half-way through
            {rlim_t(big_size - 1), false, false, true},        // the very last byte
            {rlim_t(big_size), false, true, true},             // everything fits
            {0, true, true, true},                             // -t writes nothing
            // SIGXFSZ with its default action must not kill the run.
            {10, false, false, false, false},
            {rlim_t(big_size / 2), false, false, true, false},
            {rlim_t(big_size), false, true, true, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE("limit " + std::to_string(c.limit) + (c.test ? " -t" : "") +
                         (c.signal_ignored ? "" : " SIGXFSZ default"));
            std::filesystem::remove_all(book.out);
            make_directories(book.out);
            std::vector<std::string> args{compress ? "-z" : "-u", "-o", book.out, book.path};
            if (c.test) args.insert(args.begin(), "-t");
            RunResult r = run_vpack(args, file_size_limit(c.limit, c.signal_ignored));
            const bool all_ok = c.big_ok && c.small_ok;  // the catalogue is smaller than SMALL
            EXPECT_EQ(r.status, all_ok ? 0 : 1) << r.err;

            std::vector<std::string> removed;
            if (!c.test && c.big_ok) removed.push_back("/BIG/" + in_name);
            if (!c.test && c.small_ok) removed.push_back("/SMALL/" + in_name), removed.push_back("/CATALOG");
            EXPECT_EQ(differences(without(before, removed), snapshot(book.path)), "");

            if (c.test) {
                EXPECT_FALSE(file_exists(big_out));
                continue;
            }
            if (c.big_ok) {
                EXPECT_EQ(read_file(big_out), compress ? big_packed : big);
            } else {
                // An output whose write failed is removed: a cut plain file
                // beside its vpack input would be read in its place.
                EXPECT_FALSE(file_exists(big_out));
                EXPECT_TRUE(contains(r.err, program + ": cannot write to the file")) << r.err;
                EXPECT_TRUE(contains(r.err, big_out + "\n\n")) << r.err;
                if (!compress) {
                    EXPECT_TRUE(contains(r.err, program + ": cannot write to the file, " + std::strerror(EFBIG) +
                                                    ": " + big_out + "\n\n"))
                        << r.err;
                }
            }
            const std::string small_out = book.out + "/SMALL/" + out_name;
            if (c.small_ok) {
                EXPECT_EQ(read_file(small_out), compress ? small_packed : small);
                EXPECT_EQ(read_file(book.out + "/CATALOG"), before.at("/CATALOG").bytes);
            }
            // Restore the inputs a successful file consumed.
            for (const std::string &name : removed) {
                write_file(book.path + name, before.at(name).bytes);
                set_time(book.path + name);
            }
        }
    }
}

// ---------------------------------------------------------------------
// Interrupts.  Standard output is a pipe that holds exactly the file's two
// head lines, so the run stops at its first progress line (2 MiB into the
// file) with the output open and partly written; the signal comes once
// that much of the output is on disk, and the run can never finish first.

struct Interrupted {
    int status = -1;           // wait status
    std::string out, err;      // what reached the pipes
    off_t partial = -1;        // output size when the signal was sent
};

// Standing for a signal: the reader of standard output goes away (as
// `vunpack | head -3` does), so the blocked write of the progress line
// raises SIGPIPE.
constexpr int closed_pipe = -1;

// Sends signal_number once written bytes of output are on disk.  With
// resume, standard output is drained afterwards so that a run that
// survived the signal can go on to its end.
Interrupted interrupt_vpack(const std::vector<std::string> &args, const std::string &head,
                            const std::string &output, off_t written, int signal_number,
                            const std::function<void()> &in_child = {}, bool resume = false) {
    Interrupted result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    fcntl(out[1], F_SETPIPE_SZ, 4096);  // when refused, the default size is filled
    const int capacity = fcntl(out[1], F_GETPIPE_SZ);
    if (capacity <= int(head.size())) return result;
    const std::string filler(std::size_t(capacity) - head.size(), '#');
    if (write(out[1], filler.data(), filler.size()) != ssize_t(filler.size())) return result;

    pid_t pid = start_vpack(args, in_child, out, err);
    if (pid < 0) return result;
    close(out[1]);
    close(err[1]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < give_up) {
        if (size_of(output) >= written) break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result.partial = size_of(output);
    char buffer[65536];
    if (!ended) {
        if (signal_number == closed_pipe) {
            close(out[0]);
            out[0] = -1;
        } else {
            kill(pid, signal_number);
        }
        if (resume && out[0] >= 0) {
            for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, std::size_t(n));
        }
        waitpid(pid, &status, 0);
    }
    result.status = status;
    if (out[0] >= 0) {
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, std::size_t(n));
        close(out[0]);
    }
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, std::size_t(n));
    close(err[0]);
    result.out.erase(0, std::min(result.out.size(), filler.size()));
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    return result;
}

TEST(VpackFaults, InterruptRemovesThePartialOutputAndKeepsTheInput) {
    const std::string text = book_text(3 << 20);
    const std::string text_packed = packed(text);
    struct Job {
        const char *verb;
        bool compress;
        std::map<std::string, std::string> files;  // of subbook D
        std::size_t catalog_size;
        std::string input, output;  // relative to the book and output directories
        off_t written;              // output bytes on disk before the first progress line
    } jobs[] = {
        {"compress", true, {{"START", text}}, 0, "/D/START", "/D/START.VPK",
         off_t(22 + ((text.size() / 2048) + 1) * 3 + 1)},
        {"uncompress", false, {{"START.VPK", text_packed}}, 0, "/D/START.VPK", "/D/START", off_t(2 << 20)},
        // A small START goes through first; the walk ends copying a large
        // catalogue.  Only the catalogue's copy may go.
        {"copy", true, {{"START", "text"}}, 3 << 20, "/CATALOG", "/CATALOG", off_t(2 << 20)},
    };
    for (const Job &job : jobs) {
        for (int signal_number : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, closed_pipe}) {
            SCOPED_TRACE(std::string(job.verb) + " " +
                         (signal_number == closed_pipe ? "closed pipe" : strsignal(signal_number)));
            Book book({{"D", job.files}}, VORN_DISC_EB, job.catalog_size);
            const Tree before = snapshot(book.path);
            const std::string input = book.path + job.input, output = book.out + job.output;
            std::string head;
            std::vector<std::string> consumed;  // inputs of files finished before the signal
            if (std::string(job.verb) == "copy") {
                char ratio[64];
                std::snprintf(ratio, sizeof ratio, "4 -> %zu bytes (%4.1f%%)\n\n", packed("text").size(),
                              double(packed("text").size()) * 100.0 / 4.0);
                head = "==> compress " + book.path + "/D/START <==\noutput to " + book.out +
                       "/D/START.VPK\ncompleted (4 / 4 bytes)\n" + ratio;
                consumed.push_back("/D/START");
            }
            head += "==> " + std::string(job.verb) + " " + input + " <==\noutput to " + output + "\n";
            Interrupted r = interrupt_vpack({job.compress ? "-z" : "-u", "-o", book.out, book.path}, head, output,
                                            job.written, signal_number);
            ASSERT_GE(r.partial, job.written) << "the output never grew: " << r.err;
            // The run got no further than the head lines: it was stopped
            // inside the file, by the handler (status 1, not the signal).
            if (signal_number != closed_pipe) {
                EXPECT_EQ(r.out, head);
            }
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status;
            EXPECT_FALSE(file_exists(output));
            EXPECT_EQ(differences(without(before, consumed), snapshot(book.path)), "");
            if (!consumed.empty()) {
                EXPECT_EQ(read_file(book.out + "/D/START.VPK"), packed("text"));
            }
        }
    }
}

// A signal the run was started with ignored (nohup, a shell's background
// job) stays ignored: the file is finished, not removed.
TEST(VpackFaults, IgnoredSignalStaysIgnored) {
    const std::string text = book_text(3 << 20);
    for (int signal_number : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        Book book({{"D", {{"START", text}}}, {"E", {{"START", "text"}}}});
        const std::string input = book.path + "/D/START", output = book.out + "/D/START.VPK";
        const std::string head = "==> compress " + input + " <==\noutput to " + output + "\n";
        Interrupted r = interrupt_vpack(
            {"-o", book.out, book.path}, head, output, 22 + ((text.size() / 2048) + 1) * 3 + 1, signal_number,
            [signal_number] { signal(signal_number, SIG_IGN); }, true);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
        EXPECT_EQ(read_file(output), packed(text));
        EXPECT_FALSE(file_exists(input));
        // The walk went on to the next file.
        EXPECT_EQ(read_file(book.out + "/E/START.VPK"), packed("text"));
        EXPECT_TRUE(contains(r.out, "completed (4 / 4 bytes)\n")) << r.out;
    }
}

// ---------------------------------------------------------------------
// Damaged inputs.

TEST(VpackFaults, DamagedVpackFileFailsAndIsKept) {
    const std::string raw = noise(10000);
    const std::string text = book_text(1536 * 1024);  // 768 slices, read 512 at a time
    const std::string good = book_text(7000, 9);
    const std::string text_packed = vpack_bytes(text);
    struct Case {
        const char *name;
        std::string file;    // the damaged vpack file
        std::string message; // after the program name; "" for the open failure
        bool names_input;    // the message ends with the input's name, else the output's
    };
    std::vector<Case> cases;
    {
        std::string f = vpack_bytes(raw);  // stored raw: only the checksum can tell
        ASSERT_EQ(vpack_entry(f, raw.size(), 3) - vpack_entry(f, raw.size(), 2), 2048u);
        f[vpack_entry(f, raw.size(), 2) + 100] ^= 0x01;
        cases.push_back({"altered raw slice", f, "CRC error: ", false});
    }
    {
        std::string f = text_packed;
        const std::size_t at = vpack_entry(f, text.size(), 600);
        for (std::size_t k = 8; k < 24; ++k) f[at + k] = char(~f[at + k]);
        cases.push_back({"slice that does not inflate", f, "unexpected EOF: ", true});
    }
    {
        std::string f = text_packed;
        f.resize(f.size() - 10);
        cases.push_back({"truncated file", f, "unexpected EOF: ", true});
    }
    {
        std::string f = text_packed;
        f[5] = 0x17;  // level 7
        cases.push_back({"level out of range", f, "", true});
    }
    for (const Case &c : cases) {
        Book book({{"BAD", {{"START.VPK", c.file}}}, {"GOOD", {{"START.VPK", vpack_bytes(good)}}}});
        const Tree before = snapshot(book.path);
        const std::string in = book.path + "/BAD/START.VPK", out = book.out + "/BAD/START";
        for (bool test : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (test ? " -t" : ""));
            std::vector<std::string> args{"-u", "-o", book.out, book.path};
            if (test) args.insert(args.begin(), "-t");
            RunResult r = run_vpack(args);
            EXPECT_EQ(r.status, 1) << r.err;
            if (c.message.empty()) {
                EXPECT_TRUE(contains(r.err, program + ": cannot open the file, ")) << r.err;
                EXPECT_TRUE(contains(r.err, ": " + in + "\n\n")) << r.err;
            } else {
                EXPECT_TRUE(contains(r.err, program + ": " + c.message + (c.names_input ? in : out) + "\n\n"))
                    << r.err;
            }
            // The damaged file stays; the good one went through the walk.
            std::vector<std::string> removed;
            if (!test) removed = {"/GOOD/START.VPK", "/CATALOG"};
            EXPECT_EQ(differences(without(before, removed), snapshot(book.path)), "");
            if (test) {
                EXPECT_FALSE(file_exists(out));
                EXPECT_FALSE(file_exists(book.out + "/GOOD/START"));
            } else {
                EXPECT_EQ(read_file(book.out + "/GOOD/START"), good);
                // A failed file leaves no output: a cut or wrong plain file
                // would be read in place of its vpack input.
                EXPECT_FALSE(file_exists(out));
            }
        }
    }
}

// A HONMON2 whose page streams are cut short, compressed and uncompressed.
TEST(VpackFaults, DamagedHonmon2FailsAndIsKept) {
    const std::string text = book_text(6 * 2048, 4);
    Honmon2File h = honmon2_bytes(text);
    ASSERT_GE(h.page_offsets.size(), 4u);
    const std::string cut = h.bytes.substr(0, h.page_offsets[3] + 2);
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compress" : "uncompress");
        Book book({{"JITEN", {{"DATA/HONMON2", cut}}}}, VORN_DISC_EPWING);
        const Tree before = snapshot(book.path);
        const std::string in = book.path + "/JITEN/DATA/HONMON2";
        const std::string out = book.out + "/JITEN/DATA/HONMON" + (compress ? ".VPK" : "");
        RunResult r = run_vpack({compress ? "-z" : "-u", "-o", book.out, book.path});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, ": " + in + "\n\n")) << r.err;
        // The reader's failure carries a system error text of its own.
        if (compress) {
            EXPECT_TRUE(contains(r.err, "cannot read from the file, Input/output error: " + in)) << r.err;
        }
        EXPECT_EQ(differences(without(before, {"/CATALOGS"}), snapshot(book.path)), "");
        EXPECT_FALSE(file_exists(out));  // not even the pages before the cut
    }
}

// ---------------------------------------------------------------------
// Started with its standard descriptors closed (as from some daemons), the
// run opens its input and output on the lowest free descriptors; the
// lines it prints must not end up in an output file.

TEST(VpackFaults, ClosedStandardDescriptorsNeverReachAnOutput) {
    const std::string text = book_text(3 << 20, 6);  // a progress line while the output is open
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compress" : "uncompress");
        Book book({{"D", {{compress ? "START" : "START.VPK", compress ? text : packed(text)}}}});
        const std::string catalog = read_file(book.path + "/CATALOG");
        RunResult r = run_vpack({compress ? "-z" : "-u", "-o", book.out, book.path}, [] {
            for (int fd = 0; fd <= 2; ++fd) close(fd);
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(book.out + "/D/" + (compress ? "START.VPK" : "START")) ==
                    (compress ? packed(text) : text));
        EXPECT_EQ(read_file(book.out + "/CATALOG"), catalog);
    }
}

// ---------------------------------------------------------------------
// Missing and unreadable inputs.

TEST(VpackFaults, MissingInputIsReportedAndTheWalkGoesOn) {
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compress" : "uncompress");
        const std::string in_name = compress ? "START" : "START.VPK";
        Book book({{"GONE", {}}, {"HERE", {{in_name, compress ? "text" : vpack_bytes("text")}}}});
        const Tree before = snapshot(book.path);
        RunResult r = run_vpack({compress ? "-z" : "-u", "-o", book.out, book.path});
        // A group without an input file is not a failed file.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, program + ": no such file: " + book.path + "/GONE/START\n")) << r.err;
        EXPECT_FALSE(file_exists(book.out + "/GONE/START.VPK"));
        EXPECT_FALSE(file_exists(book.out + "/GONE/START"));
        EXPECT_EQ(read_file(book.out + "/HERE/" + (compress ? "START.VPK" : "START")),
                  compress ? packed("text") : "text");
        EXPECT_EQ(differences(without(before, {"/HERE/" + in_name, "/CATALOG"}), snapshot(book.path)), "");
    }
}

TEST(VpackFaults, UnreadableInputFailsTheFile) {
    for (int action = 0; action < 3; ++action) {
        const bool compress = action == 0, list = action == 2;
        SCOPED_TRACE(compress ? "compress" : list ? "list" : "uncompress");
        const std::string in_name = compress ? "START" : "START.VPK";
        Book book({{"LOCKED", {{in_name, compress ? "secret" : vpack_bytes("secret")}}},
                   {"OPEN", {{in_name, compress ? "text" : vpack_bytes("text")}}}});
        const std::string locked = book.path + "/LOCKED/" + in_name;
        const Tree before = snapshot(book.path);
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        if (access(locked.c_str(), R_OK) == 0) GTEST_SKIP() << "mode 000 does not keep this user from reading";
        RunResult r = run_vpack({compress ? "-z" : list ? "-i" : "-u", "-o", book.out, book.path});
        chmod(locked.c_str(), 0644);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, program + ": cannot open the file, " + std::strerror(EACCES) + ": " + locked +
                                        "\n\n"))
            << r.err;
        EXPECT_FALSE(file_exists(book.out + "/LOCKED/START.VPK"));
        EXPECT_FALSE(file_exists(book.out + "/LOCKED/START"));
        std::vector<std::string> removed;
        if (!list) removed = {"/OPEN/" + in_name, "/CATALOG"};
        EXPECT_EQ(differences(without(before, removed), snapshot(book.path)), "");
        if (!list) {
            EXPECT_TRUE(file_exists(book.out + "/OPEN/" + (compress ? "START.VPK" : "START")));
        }
    }
}

}  // namespace
