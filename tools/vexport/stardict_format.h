// vexport: the byte layouts of a StarDict dictionary: index order, index
// and synonym entries, and dictzip.
#ifndef VEXPORT_STARDICT_FORMAT_H
#define VEXPORT_STARDICT_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexport {

// Longest word an index or synonym entry holds, in bytes.
constexpr std::size_t stardict_word_limit = 255;

// The order readers binary-search the index and the synonyms in: bytes
// compared with ASCII letters folded to lower case, then, when equal so,
// plain bytes.  Negative, zero or positive.
int stardict_compare(std::string_view a, std::string_view b);

// The words' indexes sorted by stardict_compare, equal words in the order
// they are given.
std::vector<std::uint32_t> stardict_order(const std::vector<std::string_view> &words);

// word NUL, offset and size as 32-bit big-endian.
void append_index_entry(std::string &out, std::string_view word, std::uint32_t offset, std::uint32_t size);
// word NUL, the target's position in the index as 32-bit big-endian.
void append_synonym_entry(std::string &out, std::string_view word, std::uint32_t target);

// Compresses data as a dictzip file (gzip with a random-access table of
// chunks, each inflatable alone) into out; chunks are compressed on
// several threads.  -1 with a message in error when data is too long for
// the table.
constexpr std::size_t dictzip_chunk = 58315;
int dictzip(std::string_view data, std::string &out, std::string &error);

}  // namespace vexport

#endif
