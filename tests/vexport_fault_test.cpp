// Faults injected into whole vexport runs: a disk that fills up part-way (a
// file size limit, with SIGXFSZ ignored and with its default action) and an
// interrupt while the output is being written.  In every case nothing is
// left under the final name nor beside it, and a rerun writes the same
// bytes as an undisturbed run.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

const std::string vexport = VORN_VEXPORT;

// An EB book of count entries, each in the word index under its own key.
struct FaultBook {
    TempDir dir;
    explicit FaultBook(int count) {
        TextFileBuilder file;
        std::vector<WordEntry> words;
        for (int i = 0; i < count; ++i) {
            const std::string key = "W" + std::to_string(100000 + i);
            EntryText text;
            text.raw(full_width(key)).newline().text("本文の");
            for (int j = 0; j < 8; ++j) text.text("果物と山と川").raw(full_width(std::to_string(i * 8 + j)));
            const Position p{file.append(text.end().bytes()), 0};
            words.push_back({full_width(key), p, p, {}});
        }
        add_word_index(file, IndexEntry{0x91}, words);
        write_catalog(dir.path, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}});
        write_book_file(dir.path, "DICT/START", file.build());
    }
};

struct ExportRun {
    int status = -1;  // exit status, or 128 + signal number
    std::string err;
};

struct Child {
    pid_t pid = -1;
    int err = -1;  // read end of its standard error
};

// Starts vexport with the arguments, after in_child ran in the child.  Its
// standard error is a pipe, so that a file size limit does not cut it.
Child start(const std::vector<std::string> &args, const std::function<void()> &in_child) {
    int err[2];
    if (pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid != 0) {
        close(err[1]);
        return {pid, err[0]};
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    close(err[0]);
    if (in_child) in_child();
    std::vector<char *> argv{const_cast<char *>(vexport.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(vexport.c_str(), argv.data());
    _exit(127);
}

ExportRun finish(const Child &child) {
    ExportRun run;
    char buffer[4096];
    for (ssize_t n; (n = read(child.err, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.err.append(buffer, std::size_t(n));
    }
    close(child.err);
    int status = 0;
    waitpid(child.pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // In the sanitizer build a leak or a fault is reported on standard error.
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    return run;
}

ExportRun run_vexport(const std::vector<std::string> &args, const std::function<void()> &in_child = {}) {
    return finish(start(args, in_child));
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> export_args(const std::string &format, const std::string &target, const std::string &book) {
    return {"-q", "--format", format, "-o", target, book};
}

// The bytes an undisturbed export writes.
std::string reference_bytes(const std::string &format, const std::string &book) {
    TempDir out;
    const ExportRun run = run_vexport(export_args(format, out.path + "/out", book));
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(out.path + "/out");
}

class VexportFaults : public testing::TestWithParam<const char *> {};

TEST_P(VexportFaults, AFullDiskLeavesNothingAndARerunWritesTheSameBytes) {
    const std::string format = GetParam();
    FaultBook book(600);
    const std::string expected = reference_bytes(format, book.dir.path);
    ASSERT_GT(expected.size(), 100000u);
    EXPECT_EQ(reference_bytes(format, book.dir.path), expected) << "two undisturbed runs differ";
    const rlim_t limits[] = {0, 1, 4096, rlim_t(expected.size() / 2), rlim_t(expected.size() - 1)};
    for (bool ignore : {true, false}) {
        for (rlim_t limit : limits) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (ignore ? " SIGXFSZ ignored" : " SIGXFSZ default"));
            TempDir out;
            const std::string target = out.path + "/out";
            const ExportRun run = run_vexport(export_args(format, target, book.dir.path), [limit, ignore] {
                signal(SIGXFSZ, ignore ? SIG_IGN : SIG_DFL);
                struct rlimit r{limit, limit};
                setrlimit(RLIMIT_FSIZE, &r);
            });
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("vexport: "), std::string::npos) << run.err;
            EXPECT_EQ(names_in(out.path), std::vector<std::string>{});
            const ExportRun again = run_vexport(export_args(format, target, book.dir.path));
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_TRUE(read_file(target) == expected) << "the rerun wrote other bytes";
            EXPECT_EQ(names_in(out.path), std::vector<std::string>{"out"});
        }
    }
}

TEST_P(VexportFaults, AnInterruptLeavesNothingAndARerunWritesTheSameBytes) {
    const std::string format = GetParam();
    FaultBook book(3000);
    const std::string expected = reference_bytes(format, book.dir.path);
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir out;
        const std::string target = out.path + "/out";
        const Child child = start(export_args(format, target, book.dir.path), {});
        // Wait for the temporary output to appear, then interrupt.
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = !names_in(out.path).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(seen) << "no output appeared";
        kill(child.pid, signal_number);
        const ExportRun run = finish(child);
        EXPECT_EQ(run.status, 128 + signal_number) << run.err;
        EXPECT_EQ(names_in(out.path), std::vector<std::string>{});
        const ExportRun again = run_vexport(export_args(format, target, book.dir.path));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(read_file(target) == expected) << "the rerun wrote other bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VexportFaults, testing::Values("jsonl", "sqlite"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
