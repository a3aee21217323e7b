// vexport: the staging directory of the formats made of several files.
#include "staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "vorn.h"

namespace vexport {

namespace {

// Where the signal handler finds the staging directory.
char staging_path[VORN_PATH_LIMIT + 64];

// The position in this list is the link to previous: previous[i] holds the action found for
// cleanup_signals[i].
const int cleanup_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction previous[sizeof cleanup_signals / sizeof cleanup_signals[0]];
// Installing twice would save on_signal as its own previous action, and on_signal would then call
// itself without end.
bool handlers_installed = false;

// The record getdents64 fills in. The name starts at byte 19 and runs on past the struct to its
// NUL, so records are stepped by length, not by sizeof.
struct LinuxDirent {
    unsigned long long inode;
    long long next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Removes everything below the directory open as fd, to a depth of a few
// levels (the staging directory holds dictionaries holding res/).  Only
// system calls and the stack: a signal handler runs it.
void remove_below(int fd, int depth) {
    alignas(8) char buffer[4096];
    for (;;) {
        // The raw call, because opendir and readdir may allocate memory, which a signal handler
        // must not do.
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // Set when this pass removed something. A pass that removes nothing ends the loop, so an
        // entry that cannot be deleted does not keep it running.
        bool removed = false;
        for (long at = 0; at < n;) {
            const auto *d = reinterpret_cast<const LinuxDirent *>(buffer + at);
            at += d->length;
            const char *name = d->name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (::unlinkat(fd, name, 0) == 0) {
                removed = true;
                continue;
            }
            // At depth 0 a directory is not entered and goes only if empty. From remove_tree's 3,
            // the staging directory is read at 3, a dictionary at 2 and its res/ at 1.
            if (depth > 0) {
                const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    remove_below(sub, depth - 1);
                    ::close(sub);
                }
            }
            if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
        }
        // Removing while reading may skip names: read again from the start.
        if (removed) ::lseek(fd, 0, SEEK_SET);
        else break;
    }
}

void remove_tree(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        remove_below(fd, 3);
        ::close(fd);
    }
    ::rmdir(path);
}

void on_signal(int signal_number) {
    // An empty path means there is no staging directory, and the signal is only passed on.
    if (staging_path[0] != '\0') remove_tree(staging_path);
    staging_path[0] = '\0';
    // Then whatever was there before (the removal of a temporary file, or
    // the default action).
    for (std::size_t i = 0; i < sizeof cleanup_signals / sizeof cleanup_signals[0]; ++i) {
        if (cleanup_signals[i] != signal_number) continue;
        sigaction(signal_number, &previous[i], nullptr);
        if (previous[i].sa_handler != SIG_DFL && previous[i].sa_handler != SIG_IGN) {
            previous[i].sa_handler(signal_number);
            return;
        }
    }
    // The signal stays blocked while its handler runs, so the one raised here arrives when
    // on_signal returns, and the default action then ends the program with that signal's status.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    for (std::size_t i = 0; i < sizeof cleanup_signals / sizeof cleanup_signals[0]; ++i) {
        sigaction(cleanup_signals[i], nullptr, &previous[i]);
        // A signal the program was started to ignore, as nohup does with SIGHUP, stays ignored.
        if (previous[i].sa_handler == SIG_IGN) continue;
        struct sigaction mine {};
        mine.sa_handler = on_signal;
        sigemptyset(&mine.sa_mask);
        sigaction(cleanup_signals[i], &mine, nullptr);
    }
}

std::string message(const std::string &what, int error_number) { return what + ": " + std::strerror(error_number); }

}  // namespace

int Staging::create(const std::string &parent, std::string &error) {
    // There is one staging_path for the whole program, so this object's earlier directory goes
    // before the path is overwritten.
    remove();
    std::string pattern = (parent.empty() ? std::string(".") : parent);
    if (pattern.back() != '/') pattern += '/';
    pattern += ".vexport-XXXXXX";
    // Equality is refused too: the terminating NUL needs the last byte.
    if (pattern.size() >= sizeof staging_path) {
        error = message("cannot write in " + parent, ENAMETOOLONG);
        return -1;
    }
    install_handlers();
    // Made where the handler looks, so that a signal at any moment after
    // the directory exists removes it.
    std::memcpy(staging_path, pattern.c_str(), pattern.size() + 1);
    // mkdtemp replaces the X's in staging_path itself, so the handler has the real name without a
    // further copy.
    if (::mkdtemp(staging_path) == nullptr) {
        const int e = errno;
        staging_path[0] = '\0';
        error = message("cannot write in " + parent, e);
        return -1;
    }
    path_ = staging_path;
    return 0;
}

int Staging::make_directory(const std::string &name, std::string &error) {
    // A directory already there counts as made.
    if (::mkdir((path_ + "/" + name).c_str(), 0777) < 0 && errno != EEXIST) {
        error = message("cannot make " + name, errno);
        return -1;
    }
    return 0;
}

int Staging::write_file(const std::string &name, std::string_view bytes, std::string &error) {
    const std::string file = path_ + "/" + name;
    // With O_EXCL a name written twice is an error, not an overwrite.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = message("cannot create " + name, errno);
        return -1;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write may be interrupted or take only part: if 4096 of 10000 bytes go out, the next
        // call starts at 4096 with 5904 left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const int write_error = done == bytes.size() ? 0 : errno ? errno : EIO;
    // close can report a write error that came late, so its result counts; an error from write
    // itself goes first in the message.
    const bool closed = ::close(fd) == 0;
    if (write_error != 0 || !closed) {
        error = message("cannot write " + name, write_error ? write_error : errno);
        return -1;
    }
    return 0;
}

int Staging::commit(const std::string &name, const std::string &final_path, std::string &error) {
    const std::string from = path_ + "/" + name;
    struct stat made {}, there {};
    // Only a directory meeting something already at final_path takes this branch; everything else
    // is a plain rename. lstat judges a symbolic link as itself, so a link to a directory is
    // refused below.
    if (::lstat(from.c_str(), &made) == 0 && S_ISDIR(made.st_mode) && ::lstat(final_path.c_str(), &there) == 0) {
        if (!S_ISDIR(there.st_mode)) {
            error = message("cannot replace " + final_path, ENOTDIR);
            return -1;
        }
        // A plain rename cannot replace a directory that has files in it. The exchange leaves
        // final_path naming a whole directory throughout, the old or the new.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, final_path.c_str(), RENAME_EXCHANGE) < 0) {
            error = message("cannot replace " + final_path, errno);
            return -1;
        }
        // The directory replaced is now under the staging name.
        const int fd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            // One level less than remove_tree, since this starts inside a dictionary. Leftovers
            // are no error here: they lie in the staging directory, which remove() clears.
            remove_below(fd, 2);
            ::close(fd);
        }
        ::rmdir(from.c_str());
        return 0;
    }
    if (::rename(from.c_str(), final_path.c_str()) < 0) {
        error = message("cannot rename into " + final_path, errno);
        return -1;
    }
    return 0;
}

void Staging::remove() {
    // Makes repeated calls harmless, and keeps an object that created nothing from clearing the
    // shared staging_path.
    if (path_.empty()) return;
    remove_tree(path_.c_str());
    // Cleared only after the removal, so a signal in the middle of it still finds the path and
    // finishes the work.
    staging_path[0] = '\0';
    path_.clear();
}

}  // namespace vexport
