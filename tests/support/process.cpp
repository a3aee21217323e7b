/*
 * Runs a child with fork and execv and moves its input and output through one poll loop until both
 * outputs have ended, then collects the exit status. The two entry points differ in the descriptor
 * pair they open for standard output, a pipe or a pseudo-terminal, which run_with uses and closes.
 * Reading both outputs in the same loop keeps a child that fills one of them from stalling while
 * the other is being waited for.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace vorn_test {

namespace {

// out[0] is read for standard output, out[1] becomes it in the child.
ProcessResult run_with(const std::vector<std::string> &argv, const std::string &input,
                       const std::vector<std::string> &env, const std::string &cwd, const std::string &program,
                       int out[2]) {
    int in[2], err[2];
    if (pipe(in) || pipe(err)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // This includes in[1]: a child holding the write end of its own input would never see that
        // input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // Failure here or in execv shows up as status 127. _exit leaves without running the test
        // program's exit handlers or flushing its copied stdio buffers.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        // putenv keeps the pointer itself, hence the copy; execv replaces the process, so it is
        // not freed.
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(program.empty() ? argv[0].c_str() : program.c_str(), args.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent kept a write end open, reading would not reach the end after the child
    // exits.
    close(out[1]);
    close(err[1]);
    // A child may exit without reading its input; write must then fail with an error instead of
    // killing the test process. The setting stays in force after the call.
    signal(SIGPIPE, SIG_IGN);

    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) close(in[1]);
    bool in_open = !input.empty(), out_open = true, err_open = true;
    char buffer[65536];
    while (out_open || err_open) {
        std::vector<pollfd> fds;
        if (in_open) fds.push_back({in[1], POLLOUT, 0});
        if (out_open) fds.push_back({out[0], POLLIN, 0});
        if (err_open) fds.push_back({err[0], POLLIN, 0});
        // An interrupted poll is simply tried again with a freshly built list.
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (const pollfd &p : fds) {
            if (!p.revents) continue;
            if (p.fd == in[1]) {
                ssize_t n = write(in[1], input.data() + written, input.size() - written);
                if (n > 0) written += std::size_t(n);
                // A write error ends the input like completion does: the rest is dropped and the
                // outputs are still collected.
                if (n < 0 || written == input.size()) {
                    close(in[1]);
                    in_open = false;
                }
            } else {
                // A terminal's master end reports EIO once the child is gone.
                ssize_t n = read(p.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(p.fd);
                    (p.fd == out[0] ? out_open : err_open) = false;
                } else {
                    (p.fd == out[0] ? result.out : result.err).append(buffer, std::size_t(n));
                }
            }
        }
    }
    // Both outputs can end before all the input has been taken.
    if (in_open) close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input,
                          const std::vector<std::string> &env, const std::string &cwd,
                          const std::string &program) {
    int out[2];
    if (pipe(out)) throw std::runtime_error("pipe failed");
    return run_with(argv, input, env, cwd, program, out);
}

ProcessResult run_process_on_terminal(const std::vector<std::string> &argv, const std::string &input,
                                      const std::vector<std::string> &env, const std::string &cwd) {
    int out[2];
    out[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) throw std::runtime_error("no terminal");
    out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY);
    if (out[1] < 0) throw std::runtime_error("no terminal");
    termios settings;
    // Set before the fork, so it already holds for the child's first byte; with OPOST on, "\n"
    // could arrive as "\r\n".
    if (tcgetattr(out[1], &settings) == 0) {
        settings.c_oflag &= ~tcflag_t(OPOST);
        tcsetattr(out[1], TCSANOW, &settings);
    }
    return run_with(argv, input, env, cwd, "", out);
}

}  // namespace vorn_test
