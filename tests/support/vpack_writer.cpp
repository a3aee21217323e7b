/*
 * Encodes data as vpack files for tests through the library and finds, reads or overwrites single
 * index entries in them. The entry helpers derive width and offset from data_size, so callers must
 * pass the same size throughout.
 */
#include "vpack_writer.h"

#include "vpack_format.h"

namespace vorn_test {

std::string vpack_bytes(const std::string &data, int level, uint32_t mtime) {
    return vorn::vpack::encode_file(data, level, mtime);
}

int vpack_entry_width(std::size_t data_size) { return vorn::vpack::entry_width(data_size); }

std::size_t vpack_entry_offset(std::size_t data_size, std::size_t slice) {
    // Entries follow the header without gaps: with width 2, entry 3 lies 6 bytes past header_size.
    return vorn::vpack::header_size + slice * std::size_t(vpack_entry_width(data_size));
}

uint32_t vpack_entry(const std::string &file, std::size_t data_size, std::size_t i) {
    return vorn::vpack::decode_entry(
        reinterpret_cast<const unsigned char *>(file.data()) + vpack_entry_offset(data_size, i),
        vpack_entry_width(data_size));
}

void set_vpack_entry(std::string &file, std::size_t data_size, std::size_t i, uint32_t value) {
    vorn::vpack::encode_entry(value, vpack_entry_width(data_size),
                              reinterpret_cast<unsigned char *>(file.data()) +
                                  vpack_entry_offset(data_size, i));
}

}  // namespace vorn_test
