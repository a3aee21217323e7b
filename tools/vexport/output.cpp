// vexport's output files: a temporary file beside the final one, renamed
// into place at the end, and the signal handlers that remove it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

OutputKind output_kind(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) < 0) return OutputKind::missing;
    if (S_ISREG(st.st_mode)) return OutputKind::regular;
    if (S_ISDIR(st.st_mode)) return OutputKind::directory;
    return OutputKind::other;
}

std::string create_error(int error_number) {
    return error_number == EEXIST ? std::string("not a regular file") : std::strerror(error_number);
}

namespace {

// Where the file is to be replaced, and its permissions: the final name
// itself, or the file a symbolic link there points to.  -1 with errno for
// anything but a regular file or nothing.
int replaced_file(const std::string &final, std::string &where, mode_t &mode) {
    where = final;
    mode = 0644 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }();
    struct stat link, st;
    if (::lstat(final.c_str(), &link) < 0) return errno == ENOENT ? 0 : -1;
    if (::stat(final.c_str(), &st) < 0) {
        // A symbolic link to nothing: where it would lead is not followed.
        errno = EEXIST;
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EEXIST;
        return -1;
    }
    if (S_ISLNK(link.st_mode)) {
        char *resolved = ::realpath(final.c_str(), nullptr);
        if (resolved == nullptr) return -1;
        where = resolved;
        std::free(resolved);
    }
    mode = st.st_mode & 0777;
    return 0;
}

}  // namespace

int TemporaryFile::create(const std::string &final) {
    mode_t mode;
    if (replaced_file(final, final_path, mode) < 0) return -1;
    std::string pattern = final_path + ".XXXXXX";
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
    ::fchmod(fd, mode);
    path = signal_path;
    return fd;
}

int TemporaryFile::commit() {
    // Whatever came to the final name meanwhile, only a regular file is
    // renamed over.
    struct stat st;
    if (::lstat(final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return -1;
    }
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
