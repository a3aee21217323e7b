// The layer of vpack that never loses data.  Its promise: an input is
// removed only after its output is complete, flushed to the device and
// closed; a file that fails for any reason (a read error, a checksum error,
// a write that fails or stops at a file size limit, an offset that does not
// fit the index) leaves no output behind and keeps its input; a run ended
// by a signal (hang-up, interrupt, quit, termination, a closed pipe) while
// it writes a file removes that file first.  Everything that creates,
// writes, finishes, abandons or removes a file goes through here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

#include "vorn.h"
#include "vpack.h"

namespace vpack_tool {
namespace {

// ---------------------------------------------------------------------
// Signal handling: while an output file is being written its descriptor
// and name are recorded; hang-up, interrupt, quit, termination and a
// closed pipe (standard output read by a program that stopped reading)
// close and remove it and end the process with status 1.  A write past a
// file size limit does not kill the process (SIGXFSZ is ignored from the
// start): it fails with EFBIG and the file fails like any failed write.

volatile sig_atomic_t partial_fd = -1;
volatile sig_atomic_t partial_named = 0;
char partial_name[VORN_PATH_LIMIT + 64];

constexpr int handled_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

extern "C" void remove_partial_output(int) {
    if (partial_fd >= 0) ::close(partial_fd);
    if (partial_named) ::unlink(partial_name);
    ::_exit(1);
}

// A signal the process was started with ignored (nohup, a background job
// of a shell) is left ignored: it would not have ended the run, so it must
// not end it half-way through a file, nor between files.
bool ignored_at_start[std::size(handled_signals)];

bool note_ignored_signals() {
    for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
        struct sigaction current {};
        ignored_at_start[i] = sigaction(handled_signals[i], nullptr, &current) == 0 &&
                              current.sa_handler == SIG_IGN;
    }
    return true;
}

void set_signal_actions(void (*handler)(int)) {
    static const bool noted = note_ignored_signals();  // before the first change
    (void)noted;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : handled_signals) sigaddset(&action.sa_mask, s);
    for (std::size_t i = 0; i < std::size(handled_signals); ++i)
        if (!ignored_at_start[i]) sigaction(handled_signals[i], &action, nullptr);
}

void arm_signals(const std::string &output) {
    std::snprintf(partial_name, sizeof partial_name, "%s", output.c_str());
    partial_fd = -1;
    partial_named = 1;
    set_signal_actions(remove_partial_output);
}

}  // namespace

void disarm_signals() {
    set_signal_actions(SIG_DFL);
    partial_fd = -1;
    partial_named = 0;
}

void OpenedFile::fail_quietly() {
    vorn_zclose(&file, in);
    if (!settings.test) abandon_output(out);
}

Result OpenedFile::fail() {
    fail_quietly();
    return fail_file();
}

int open_input(const std::string &input, BookFile *file) {
    errno = 0;
    int in = vorn_zopen2(file, input.c_str());
    if (in < 0) report_system("cannot open the file", errno != 0 ? errno : EINVAL, input);
    return in;
}

Decision open_input_and_output(const std::string &input, const std::string &output, OpenedFile *opened) {
    Decision decision = decide_on_output(output);
    if (decision != Decision::proceed) return decision;
    opened->in = open_input(input, &opened->file);
    if (opened->in < 0) return Decision::fail;
    if (!settings.test) {
        opened->out = create_output(output);
        if (opened->out < 0) {
            vorn_zclose(&opened->file, opened->in);
            return Decision::fail;
        }
    }
    return Decision::proceed;
}

int create_output(const std::string &output) {
    arm_signals(output);
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        int error = errno;
        disarm_signals();
        report_system("cannot open the file", error, output);
        return -1;
    }
    partial_fd = fd;
    return fd;
}

namespace {
// Removes the output being made: a file that failed leaves no output, for
// a cut or wrong plain file beside its vpack input would be read in its
// place.  The input stays as it was.
void remove_partial_output_file() {
    if (partial_named) ::unlink(partial_name);
}
}  // namespace

bool finish_output(int fd, const std::string &output, bool sync) {
    int error = 0;
    if (sync && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) remove_partial_output_file();
    disarm_signals();
    if (error != 0) {
        report_system("cannot write to the file", error, output);
        return false;
    }
    return true;
}

void abandon_output(int fd) {
    if (fd >= 0) ::close(fd);
    remove_partial_output_file();
    disarm_signals();
}

void copy_times(const std::string &output, const struct stat &input_status) {
    struct timespec times[2] = {input_status.st_atim, input_status.st_mtim};
    ::utimensat(AT_FDCWD, output.c_str(), times, 0);
}

bool remove_input(const std::string &input) {
    if (settings.keep) return true;
    if (::unlink(input.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot unlink the file: %s\n", settings.program_name, input.c_str());
        return false;
    }
    return true;
}

bool complete_output(int fd, const std::string &output, const std::string &input,
                     const struct stat &input_status) {
    if (!finish_output(fd, output, !settings.keep)) return false;
    if (!remove_input(input)) return false;
    copy_times(output, input_status);
    return true;
}

namespace {

// Moves all of count bytes with transfer(p, count, offset), which moves
// some: repeated after an interruption and after a partial transfer; false
// on an error or when nothing more moves.
template <typename Byte, typename Transfer>
bool transfer_all(Byte *p, std::size_t count, long long offset, Transfer transfer) {
    while (count > 0) {
        ssize_t n = transfer(p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= std::size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

bool write_all(int fd, const void *buffer, std::size_t count) {
    return transfer_all(static_cast<const char *>(buffer), count, 0,
                        [fd](const char *p, std::size_t n, long long) { return ::write(fd, p, n); });
}

bool pwrite_all(int fd, const void *buffer, std::size_t count, long long offset) {
    return transfer_all(static_cast<const char *>(buffer), count, offset, [fd](const char *p, std::size_t n,
                                                                               long long at) {
        return ::pwrite(fd, p, n, off_t(at));
    });
}

void guard_outputs() {
    note_ignored_signals();
    // A write past a file size limit must fail and take the write-failure
    // path, not kill the process with the cut output left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vpack_tool
