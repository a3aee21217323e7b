// vexport's output files: a temporary file beside the final one, renamed
// into place at the end, and the signal handlers that remove it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "vexport.h"

namespace vexport {

namespace {

char signal_path[VORN_PATH_LIMIT + 64];

void on_signal(int signal_number) {
    if (signal_path[0] != '\0') ::unlink(signal_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

// Hang-up, interrupt, quit and termination remove the temporary output;
// a signal ignored at start stays ignored.  A file size limit must not
// kill the program with its temporary output left behind: with SIGXFSZ
// ignored, the write past the limit fails (EFBIG) and is reported.
void install_cleanup() {
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) std::signal(s, on_signal);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

int TemporaryFile::create(const std::string &final) {
    final_path = final;
    std::string pattern = final + ".XXXXXX";
    if (pattern.size() >= sizeof signal_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The name is made in place where the signal handler looks, so that a
    // signal at any moment after the file exists removes it.
    std::memcpy(signal_path, pattern.c_str(), pattern.size() + 1);
    const int fd = ::mkstemp(signal_path);
    if (fd < 0) {
        signal_path[0] = '\0';
        return -1;
    }
    ::fchmod(fd, 0644 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }());
    path = signal_path;
    return fd;
}

int TemporaryFile::commit() {
    if (::rename(path.c_str(), final_path.c_str()) < 0) return -1;
    path.clear();
    signal_path[0] = '\0';
    return 0;
}

void TemporaryFile::remove() {
    if (path.empty()) return;
    signal_path[0] = '\0';
    ::unlink(path.c_str());
    path.clear();
}

}  // namespace vexport
