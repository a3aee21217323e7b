// The book writer: lays out test books (catalogues, LANGUAGE files, data
// files in every name form) in temporary directories.  Other writer units
// (index pages, entry text, fonts, vpack, HONMON2, appendices) produce the
// bytes of data files; this unit places them.
#ifndef VORN_TEST_BOOK_WRITER_H
#define VORN_TEST_BOOK_WRITER_H

#include <string>
#include <utility>
#include <vector>

#include "vorn.h"

namespace vorn_test {

// Byte helpers: big-endian numbers and packed decimal.
std::string be16(unsigned value);
std::string be24(unsigned value);
std::string be32(unsigned value);
std::string bcd2(unsigned value);  // 4 digits
std::string bcd4(unsigned value);  // 8 digits
// Pads (or cuts) bytes to exactly size.
std::string pad(std::string bytes, std::size_t size, char fill = '\0');
// Pads bytes to a whole number of 2048-byte pages (at least one).
std::string pad_to_page(std::string bytes);
// EUC-JP text to 7-bit JIS X 0208 (high bits cleared); ASCII unchanged.
std::string jis(const std::string &euc);

// A temporary directory, removed with everything in it at destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// The name form a book's files are written in.
struct NameForm {
    int name_case = VORN_NAMES_UPPER;
    int ending = VORN_ENDING_NONE;
    // "DICT/START" -> e.g. "dict/start;1": lower-cases the whole relative
    // name when lower, and puts the ending on its last component only.
    std::string apply(const std::string &relative) const;
    // Directories get the case only.
    std::string apply_directory(const std::string &relative) const;
};

void make_directories(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// Writes book_dir/relative (relative in the book format's spelling) in the
// given name form, making the directories on the way.
std::string write_book_file(const std::string &book_dir, const std::string &relative,
                            const std::string &bytes, const NameForm &form = {});

struct CatalogSubbook {
    std::string title;      // raw bytes as stored: 7-bit JIS or ISO 8859-1
    std::string directory;  // up to 8 characters, padded with blanks
    int index_page = 1;     // EPWING only
    std::vector<std::string> font_files;  // EPWING only: up to 8 names

    CatalogSubbook(std::string title_ = "", std::string directory_ = "", int index_page_ = 1,
                   std::vector<std::string> font_files_ = {})
        : title(std::move(title_)), directory(std::move(directory_)), index_page(index_page_),
          font_files(std::move(font_files_)) {}
};

// CATALOG (VORN_DISC_EB, 40-byte records) or CATALOGS (VORN_DISC_EPWING,
// 164-byte records).  announced < 0 announces subbooks.size().
std::string catalog_bytes(int disc, const std::vector<CatalogSubbook> &subbooks,
                          int announced = -1);
std::string write_catalog(const std::string &dir, int disc,
                          const std::vector<CatalogSubbook> &subbooks,
                          const NameForm &form = {}, int announced = -1);

struct LanguageSpec {
    int code = 0;
    std::string name;
    std::vector<std::pair<int, std::string>> messages;  // (code, text)
};

// A LANGUAGE file: header, table and message area with its end record.
std::string language_bytes(int character_code, const std::vector<LanguageSpec> &languages,
                           int announced = -1);

}  // namespace vorn_test

#endif
