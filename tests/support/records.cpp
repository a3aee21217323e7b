/*
 * Counts the entries of /proc/self/fd, including ".", ".." and the descriptor opendir itself
 * holds, so compare two counts rather than reading one.
 */
#include "records.h"

#include <dirent.h>

namespace vorn_test {

int open_descriptors() {
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++count;
    closedir(d);
    return count;
}

}  // namespace vorn_test
