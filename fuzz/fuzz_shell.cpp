// The lookup shell's line splitting and command execution on the sample book
// and its appendix.  Each line of the input is one command line.  Commands
// that start programs or write files (pager, quit) are left out; everything
// the shell prints goes to /dev/null.
#define main vquery_program_main
#include "../shell/main.cpp"
#undef main

#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

void bind_sample() {
    if (vorn_is_bound(&current_book) && std::string(vorn_path(&current_book)).find("sample-book") != std::string::npos)
        return;
    vorn_bind(&current_book, VORN_SAMPLE_BOOK);
    vorn_bind_appendix(&current_appendix, VORN_SAMPLE_BOOK "-appendix");
}

bool allowed(const std::string &line) {
    std::string copy = line;
    char *words[command_buffer_size / 2 + 1];
    int count = split_arguments(copy.data(), words, command_buffer_size / 2);
    return count == 0 || (std::strcmp(words[0], "pager") != 0 && std::strcmp(words[0], "quit") != 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    setenv("HOME", vorn_fuzz::scratch().c_str(), 1);
    setenv("VORN_PAGER", "0", 1);
    vorn_initialize(&current_book);
    vorn_initialize_appendix(&current_appendix);
    vorn_initialize_hookset(&hookset);
    vorn_set_hooks(&hookset, hook_table);
    variables = set_variable(variables, "prompt", default_prompt);
    variables = set_variable(variables, "search-method", default_search_method);
    variables = set_variable(variables, "max-hits", "256");
    variables = set_variable(variables, "max-text", "32768");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bind_sample();
    setenv("VORN_PAGER", "0", 1);
    std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        line.resize(std::strlen(line.c_str()));
        if (line.size() > std::size_t(line_limit) || !allowed(line)) continue;
        std::memcpy(command_buffer, line.c_str(), line.size() + 1);
        execute_command(command_buffer);
        clear_error_variables();
    }
    return 0;
}
