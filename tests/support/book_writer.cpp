/*
 * Turns descriptions of books into bytes and places them on disk. The number and padding helpers
 * build fixed-width fields, from which the catalogue and LANGUAGE builders assemble whole files as
 * strings. Writing a book file passes its relative name through NameForm, then creates the parent
 * directories and replaces the file's contents. TempDir supplies a directory that lives as long as
 * the object, so paths inside it must not be used afterwards.
 */
#include "book_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn_test {

// Only the low 16 bits are kept: 0x12345 gives the bytes 23 45.
std::string be16(unsigned v) {
    return {char(v >> 8), char(v)};
}
std::string be24(unsigned v) {
    return {char(v >> 16), char(v >> 8), char(v)};
}
std::string be32(unsigned v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Fills digits from the last to the first, with even positions in the high half of a byte. For
// 1234 and 4 digits the bytes are 12 34 in hex; higher digits that do not fit are dropped. The
// bytes must start as zero because digits are OR-ed in.
static std::string bcd(unsigned value, int digits) {
    std::string out(digits / 2, '\0');
    for (int i = digits - 1; i >= 0; --i) {
        unsigned digit = value % 10;
        value /= 10;
        unsigned char &byte = reinterpret_cast<unsigned char &>(out[i / 2]);
        byte |= (i % 2) ? digit : digit << 4;
    }
    return out;
}
std::string bcd2(unsigned value) { return bcd(value, 4); }
std::string bcd4(unsigned value) { return bcd(value, 8); }

std::string pad(std::string bytes, std::size_t size, char fill) {
    bytes.resize(size, fill);
    return bytes;
}

std::string pad_to_page(std::string bytes) {
    // Rounds up: 2048 bytes stay one page, 2049 become two.
    std::size_t pages = bytes.empty() ? 1 : (bytes.size() + 2047) / 2048;
    bytes.resize(pages * 2048, '\0');
    return bytes;
}

std::string jis(const std::string &euc) {
    std::string out = euc;
    for (char &c : out) c = char(static_cast<unsigned char>(c) & 0x7F);
    return out;
}

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vorn-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path = buffer.data();
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing filesystem errors out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

static std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string NameForm::apply_directory(const std::string &relative) const {
    return name_case == VORN_NAMES_LOWER ? lower(relative) : relative;
}

std::string NameForm::apply(const std::string &relative) const {
    // The ending is appended to the whole string, so it lands on the last component and
    // directories before it get only the case change.
    std::string name = apply_directory(relative);
    switch (ending) {
    case VORN_ENDING_PERIOD: return name + ".";
    case VORN_ENDING_ISO_VERSION: return name + ";1";
    case VORN_ENDING_PERIOD_VERSION: return name + ".;1";
    default: return name;
    }
}

void make_directories(const std::string &path) {
    std::filesystem::create_directories(path);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Also catches a failed open, since the stream is then already in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file; file_exists
// tells them apart.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string write_book_file(const std::string &book_dir, const std::string &relative,
                            const std::string &bytes, const NameForm &form) {
    std::string path = book_dir + "/" + form.apply(relative);
    write_file(path, bytes);
    return path;
}

std::string catalog_bytes(int disc, const std::vector<CatalogSubbook> &subbooks, int announced) {
    const bool epwing = disc == VORN_DISC_EPWING;
    const std::size_t title_width = epwing ? 80 : 30;
    std::string out = pad(be16(announced < 0 ? unsigned(subbooks.size()) : unsigned(announced)), 16);
    for (const CatalogSubbook &s : subbooks) {
        // Field widths add up to 2 + 30 + 8 = 40 bytes, or for EPWING 2 + 80 + 8 + 10 + 64 = 164.
        std::string record = std::string(2, '\0') + pad(s.title, title_width) +
                             pad(s.directory, 8, ' ');
        if (epwing) {
            record += std::string(4, '\0') + be16(unsigned(s.index_page)) + std::string(4, '\0');
            // Always fills eight slots, so the record size stays fixed; names past the eighth are
            // ignored.
            for (std::size_t i = 0; i < 8; ++i)
                record += i < s.font_files.size() ? pad(s.font_files[i], 8, ' ') : std::string(8, '\0');
        }
        out += record;
    }
    return out;
}

std::string write_catalog(const std::string &dir, int disc, const std::vector<CatalogSubbook> &subbooks,
                          const NameForm &form, int announced) {
    return write_book_file(dir, disc == VORN_DISC_EPWING ? "CATALOGS" : "CATALOG",
                           catalog_bytes(disc, subbooks, announced), form);
}

std::string language_bytes(int character_code, const std::vector<LanguageSpec> &languages, int announced) {
    std::string out = pad(be16(unsigned(character_code)) +
                              be16(announced < 0 ? unsigned(languages.size()) : unsigned(announced)),
                          16);
    // One code byte leaves 15 bytes for the name; longer names are cut.
    auto header = [](const LanguageSpec &l) { return pad(std::string(1, char(l.code)) + l.name, 16); };
    for (const LanguageSpec &l : languages) out += header(l);
    // Each header is repeated in front of its language's messages. One language with two messages
    // gives 16 + 16 + 16 + 64 + 32 = 144 bytes, end record included.
    for (const LanguageSpec &l : languages) {
        out += header(l);
        for (const auto &[code, text] : l.messages) out += pad(std::string(1, char(code)) + text, 32);
    }
    out += std::string(32, '\0');
    return out;
}

}  // namespace vorn_test
