// vpack files for tests, through the library's own vpack encoder.
#ifndef VORN_TEST_VPACK_WRITER_H
#define VORN_TEST_VPACK_WRITER_H

#include <cstdint>
#include <string>

namespace vorn_test {

// The vpack file of data at level 0..3.
std::string vpack_bytes(const std::string &data, int level = 0, uint32_t mtime = 0);

// Offsets into a vpack file, for tests that damage one field.
int vpack_entry_width(std::size_t data_size);
std::size_t vpack_entry_offset(std::size_t data_size, std::size_t slice);
// Reads index entry i of a vpack file and writes one back.
uint32_t vpack_entry(const std::string &file, std::size_t data_size, std::size_t i);
void set_vpack_entry(std::string &file, std::size_t data_size, std::size_t i, uint32_t value);

}  // namespace vorn_test

#endif
