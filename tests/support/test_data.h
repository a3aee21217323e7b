// Deterministic file contents for tests of the compressors.
#ifndef VORN_TEST_TEST_DATA_H
#define VORN_TEST_TEST_DATA_H

#include <cstddef>
#include <string>

namespace vorn_test {

// Text that compresses like a book's: words from a small vocabulary.
std::string book_text(std::size_t size, unsigned seed = 1);
// Bytes that do not compress.
std::string noise(std::size_t size, unsigned seed = 7);

}  // namespace vorn_test

#endif
