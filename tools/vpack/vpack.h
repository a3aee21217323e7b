// Shared declarations of the vpack program: its process-wide settings, the
// per-file operations (compress, uncompress, list, copy), the helpers they
// share (overwrite decision, same-file test) and the layer that creates,
// finishes and removes outputs so that no data is ever lost.
#ifndef VORN_TOOLS_VPACK_H
#define VORN_TOOLS_VPACK_H

#include <sys/stat.h>

#include "vorn.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vpack_tool {

enum class Action { compress, uncompress, information };
enum class Overwrite { ask, force, never };

struct Settings {
    const char *program_name = "vpack";  // first command-line word, as given
    Action action = Action::compress;
    Overwrite overwrite = Overwrite::never;
    int level = 0;
    bool keep = false;
    bool quiet = false;
    bool test = false;
    int threads = 1;  // threads that compress or expand slices
};

extern Settings settings;

// Outcome of one file group.  A missing input and a skipped file keep the
// walk's success; a failed file makes the program exit with status 1.
enum Result { done = 0, failed = -1, no_input = -2 };

// At most three input names, tried in order: the first one that exists as a
// regular file is the input.
using Candidates = std::vector<std::string>;

Result compress_file(const std::string &output, const Candidates &candidates);
Result uncompress_file(const std::string &output, const Candidates &candidates);
Result list_file(const Candidates &candidates);
Result copy_file(const std::string &output, const std::string &input);

// ---- helpers shared by the operations (main.cpp) ----

// The first candidate that is a regular file, with its status; -1 (after the
// "no such file" message) when there is none.
int choose_input(const Candidates &candidates, std::string *input, struct stat *status);

// Two paths name the same file: both can be examined and their device and
// serial numbers agree.
bool same_file(const std::string &a, const std::string &b);

// The head lines of a file ("==> verb input <==", "output to ...") and the
// same-file test; false when the file is skipped as its own output.
bool announce_file(const char *verb, const std::string &input, const std::string &output);

enum class Decision { proceed, skip, fail };
// The overwrite mode applied to an output that exists as a regular file:
// skip it, or ask, then remove it (fail when that is refused).
Decision overwrite_existing_output(const std::string &output);
// Outside test mode, overwrite_existing_output when the output exists as a
// regular file; else proceed.
Decision decide_on_output(const std::string &output);
// The result of a file that a decision other than proceed stops: done for
// skip, fail_file for fail.
Result stopped_file(Decision decision);

// The progress line after done_units of units (slices or pages), at byte
// position of size.
void print_progress(uint64_t done_units, uint64_t units, uint64_t position, uint64_t size);

// A read of a unit (a slice or a page) of unit bytes at position, in data
// of size bytes, that gave n bytes ended early: nothing came, or less than
// a unit before the end.
inline bool ended_early(int n, uint64_t unit, uint64_t position, uint64_t size) {
    return n == 0 || (uint64_t(n) < unit && position + uint64_t(n) != size);
}
// Reads want bytes at data offset position through the library's reader in
// one call; false when the seek failed or fewer came.
bool read_span(BookFile &file, int in, uint64_t position, unsigned char *at, uint64_t want);
// Reads the unit of unit bytes at position, in data of size bytes, through
// the reader: the bytes read, short only at the end; unit_seek_failed or
// unit_read_failed (errno says why), or 0 when the data ended early.
constexpr int unit_seek_failed = -1, unit_read_failed = -2;
int read_unit(BookFile &file, int in, uint64_t position, unsigned char *at, uint64_t unit, uint64_t size);

// Ends a failed file: newline on standard error, flushed.
Result fail_file();
// Says that memory ran out, then fail_file.
Result fail_file_without_memory();

// Prints a message with the program name and the system error text:
// "<program>: <what>, <strerror>: <name>\n".
void report_system(const char *what, int error, const std::string &name);

// ---- outputs that never lose data (output.cpp) ----

// Called once at start, before any file: notes the signals the run was
// started with ignored (they stay ignored) and ignores SIGXFSZ, so that a
// write past a file size limit fails instead of killing the run.
void guard_outputs();

// Records the output for the signal handler and creates it write-only,
// truncated, 0666 under the umask.  -1 after the "cannot open" message.
int create_output(const std::string &output);
// Closes a finished output; false (after the write message, the output
// removed) when closing or flushing it to the device failed.  sync: make it
// durable first (the input is about to be removed).
bool finish_output(int fd, const std::string &output, bool sync);
// Closes an abandoned output (fd may be -1), removes it and disarms the
// handler: a file that failed leaves no output behind.
void abandon_output(int fd);
// Disarms the handler and restores the default signal actions.
void disarm_signals();

// Gives the output the access and modification times of the input.
void copy_times(const std::string &output, const struct stat &input_status);

// Removes the input unless keep; false after the unlink message.
bool remove_input(const std::string &input);

// The end of a file that succeeded: finish_output (durable unless keep),
// remove_input, then copy_times.  False after the message of a failure.
bool complete_output(int fd, const std::string &output, const std::string &input,
                     const struct stat &input_status);

// Writes all of count bytes; false on a short write or an error.
bool write_all(int fd, const void *buffer, std::size_t count);
bool pwrite_all(int fd, const void *buffer, std::size_t count, long long offset);

// Opens the input through the library's reader; -1 after the "cannot open"
// message.
int open_input(const std::string &input, BookFile *file);

// An input opened through the library's reader and, outside test mode, the
// output made for it.
struct OpenedFile {
    BookFile file{};
    int in = -1;
    int out = -1;
    // Closes both, the output abandoned (removed).
    void fail_quietly();
    // The same, and ends the file as failed.
    Result fail();
};
// decide_on_output, then the input and the output.  proceed: both are
// open; skip: nothing was opened; fail: the message is printed and nothing
// is left open (the caller ends the file with fail_file).
Decision open_input_and_output(const std::string &input, const std::string &output, OpenedFile *opened);

}  // namespace vpack_tool

#endif
