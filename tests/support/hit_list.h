// Reading a whole hit list in tests, with the checks every caller wants.
#ifndef VORN_TEST_HIT_LIST_H
#define VORN_TEST_HIT_LIST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "vorn.h"

namespace vorn_test {

// The whole hit list in batches of the given size, each hit as id_of(hit)
// gives it.  Fails the test on an error, on a batch larger than asked or
// written beyond its end, and on a list that never ends.
template <typename IdOf>
std::vector<int> all_hit_ids(Book &book, int batch, IdOf id_of) {
    std::vector<int> ids;
    std::vector<Hit> hits(std::size_t(batch) + 1);
    for (int calls = 0; calls < 100000; ++calls) {
        hits[std::size_t(batch)] = Hit{{-7, -7}, {-7, -7}};
        const int n = vorn_hit_list(&book, hits.data(), batch);
        EXPECT_GE(n, 0) << "error " << vorn_error;
        EXPECT_LE(n, batch);
        EXPECT_EQ(hits[std::size_t(batch)].heading.page, -7);  // nothing beyond max_hits
        if (n <= 0) return ids;
        for (int i = 0; i < n; ++i) ids.push_back(id_of(hits[std::size_t(i)]));
    }
    ADD_FAILURE() << "the hit list never ends";
    return ids;
}

}  // namespace vorn_test

#endif
