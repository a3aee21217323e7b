// Runs a program as a whole process for tests: feeds standard input,
// captures standard output, standard error and the exit status.
#ifndef VORN_TEST_PROCESS_H
#define VORN_TEST_PROCESS_H

#include <string>
#include <vector>

namespace vorn_test {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
};

// argv[0] is the program path unless program is given; env entries
// ("NAME=value") are added to (or replace in) the environment; cwd empty
// means the current directory.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input = "",
                          const std::vector<std::string> &env = {}, const std::string &cwd = "",
                          const std::string &program = "");

// The same with standard output on a terminal (a pseudo-terminal that
// passes bytes unchanged, no newline translation) and standard input still
// a pipe: what a program writes only to terminals.
ProcessResult run_process_on_terminal(const std::vector<std::string> &argv, const std::string &input = "",
                                      const std::vector<std::string> &env = {}, const std::string &cwd = "");

}  // namespace vorn_test

#endif
