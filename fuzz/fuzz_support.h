// Shared pieces of the fuzz targets: a scratch directory per process and a
// reader that cuts the fuzzer's bytes into length-prefixed parts.
#ifndef VORN_FUZZ_SUPPORT_H
#define VORN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "book_writer.h"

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

}  // namespace vorn_fuzz

#endif
