// The Huffman tree of EPWING-compressed files (HONMON2), built by the one
// rule that decides every code: leaves sorted by a selection sort on
// frequency (largest first, first of equal ones, exchanging), then internal
// nodes appended one by one, each taking as its 1 child and then its 0 child
// the node of smallest non-zero frequency so far (the last in array order
// among equal ones).  Shared by the reader and the test writer.
#ifndef VORN_EPWING_TREE_H
#define VORN_EPWING_TREE_H

#include "vorn.h"

namespace vorn::epwing {

// nodes[0 .. leaf_count) hold the leaves in file order (kind, value,
// frequency); nodes has room for 2 * leaf_count nodes.  Sorts the leaves,
// appends the internal nodes after them and returns the root, the last
// internal node.  Leaves of frequency 0 take no part and get no code.
// NULL when fewer than two leaves have a frequency, or without memory.
// Runs in O(N log N).
TreeNode *build_tree(TreeNode *nodes, int leaf_count);

}  // namespace vorn::epwing

#endif
