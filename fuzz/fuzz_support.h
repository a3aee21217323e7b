// Shared pieces of the fuzz targets: a scratch directory per process and a
// reader that cuts the fuzzer's bytes into length-prefixed parts.
#ifndef VORN_FUZZ_SUPPORT_H
#define VORN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "book_writer.h"
#include "text_file_writer.h"

namespace vorn_fuzz {

// Consumes the fuzzer input front to back; never reads past its end.
struct InputCutter {
    const uint8_t *data;
    std::size_t size;
    std::size_t at = 0;

    int byte() { return at < size ? data[at++] : 0; }
    // A part whose length is given by the next two bytes (capped by what is left).
    std::string part() {
        std::size_t length = std::size_t(byte()) << 8;
        length |= std::size_t(byte());
        if (length > size - at) length = size - at;
        std::string out(reinterpret_cast<const char *>(data + at), length);
        at += length;
        return out;
    }
    std::string rest() {
        std::string out(reinterpret_cast<const char *>(data + at), size - at);
        at = size;
        return out;
    }
};

// One scratch directory for the whole run, emptied before each input.
inline const std::string &scratch() {
    static vorn_test::TempDir dir;
    return dir.path;
}

inline std::string fresh_directory(const char *name) {
    std::string path = scratch() + "/" + name;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    vorn_test::make_directories(path);
    return path;
}

// A one-subbook book (directory SUB) in a fresh directory, whose text file
// is an index table read from the input (a count, then kind and 16-bit
// page of each entry) and then the rest of the input as pages 2, 3, ...
inline std::string index_pages_book(InputCutter &in, const char *name, int disc) {
    std::vector<vorn_test::IndexEntry> entries;
    for (int count = in.byte() % 16, i = 0; i < count; ++i) {
        const int kind = in.byte();
        unsigned page = unsigned(in.byte()) << 8;
        page |= unsigned(in.byte());
        entries.push_back(vorn_test::IndexEntry{kind, page});
    }
    const std::string dir = fresh_directory(name);
    vorn_test::write_catalog(dir, disc, {{"T", "SUB"}});
    vorn_test::write_book_file(dir, disc == VORN_DISC_EPWING ? "SUB/DATA/HONMON" : "SUB/START",
                               vorn_test::index_table_page(entries) + in.rest());
    return dir;
}

}  // namespace vorn_fuzz

#endif
