// The Huffman tree of EPWING-compressed files: the construction rule of
// epwing_tree.h in O(N log N), a selection sort by a max-segment tree and
// merges from a queue of runs of equal weight.
#include "epwing_tree.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace vorn {

namespace {

// Max-segment tree over the unsorted positions, on keys that order by
// frequency and then by earlier position: the root names the first position
// holding the greatest frequency.  0 marks an excluded position.
struct SortTree {
    int size = 1;
    uint64_t *key = nullptr;  // 2 * size

    static uint64_t make(int frequency, int position) {
        return (uint64_t(frequency > 0 ? unsigned(frequency) : 0u) << 32) |
               (0xFFFFFFFFu - unsigned(position));
    }
    static int position(uint64_t k) { return int(0xFFFFFFFFu - uint32_t(k)); }
    void set(int position, uint64_t k) {
        int i = size + position;
        key[i] = k;
        for (i >>= 1; i >= 1; i >>= 1) key[i] = std::max(key[2 * i], key[2 * i + 1]);
    }
};

void swap_leaf(TreeNode &a, TreeNode &b) {
    TreeNode t = a;
    a.node_kind = b.node_kind; a.value = b.value; a.frequency = b.frequency;
    b.node_kind = t.node_kind; b.value = t.value; b.frequency = t.frequency;
}

// A run of internal nodes of one weight.  Internal nodes are made in order
// of non-decreasing weight, so the runs form a queue; inside a run the
// latest node is taken first.
struct Run {
    uint64_t weight;
    int begin, top;  // members: order[begin .. top)
};

}  // namespace

TreeNode *epwing::build_tree(TreeNode *nodes, int leaf_count) {
    if (nodes == nullptr || leaf_count < 2 || leaf_count > INT_MAX / 4) return nullptr;
    const int N = leaf_count;

    // The selection sort: pass i exchanges position i with the first
    // position of i..N-1 holding the greatest frequency.
    SortTree sort;
    while (sort.size < N) sort.size <<= 1;
    sort.key = static_cast<uint64_t *>(std::calloc(2 * std::size_t(sort.size), sizeof(uint64_t)));
    if (sort.key == nullptr) return nullptr;
    for (int i = 0; i < N; ++i) sort.key[sort.size + i] = SortTree::make(nodes[i].frequency, i);
    for (int i = sort.size - 1; i >= 1; --i) sort.key[i] = std::max(sort.key[2 * i], sort.key[2 * i + 1]);
    for (int i = 0; i + 1 < N; ++i) {
        int j = SortTree::position(sort.key[1]);
        sort.set(i, 0);
        if (j != i) {
            swap_leaf(nodes[i], nodes[j]);
            sort.set(j, SortTree::make(nodes[j].frequency, j));
        }
    }
    std::free(sort.key);

    // The merges.  The node of smallest non-zero frequency, the last in
    // array order among equal ones, is either the next leaf from the end of
    // the sorted leaves or the latest internal node of the lightest run; an
    // internal node stands after every leaf, so it wins a tie.  Sums are
    // kept wide; the int field keeps a node's frequency until it is taken,
    // and the root's, capped.
    uint64_t *weight = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t) * 2 * std::size_t(N)));
    int *order = static_cast<int *>(std::malloc(sizeof(int) * std::size_t(N)));
    Run *runs = static_cast<Run *>(std::malloc(sizeof(Run) * std::size_t(N)));
    if (weight == nullptr || order == nullptr || runs == nullptr) {
        std::free(weight);
        std::free(order);
        std::free(runs);
        return nullptr;
    }
    for (int i = 0; i < N; ++i) {
        nodes[i].child_one = nodes[i].child_zero = nullptr;
        weight[i] = nodes[i].frequency > 0 ? uint64_t(nodes[i].frequency) : 0;
    }
    int leaf = N - 1;  // the next leaf to take, going down
    while (leaf >= 0 && weight[leaf] == 0) --leaf;  // zero frequencies sort last
    int first_run = 0, run_count = 0;
    auto take = [&]() -> int {
        bool have_run = first_run < run_count;
        if (leaf >= 0 && (!have_run || weight[leaf] < runs[first_run].weight)) return leaf--;
        if (!have_run) return -1;
        Run &r = runs[first_run];
        int node = order[--r.top];
        if (r.top == r.begin) ++first_run;
        return node;
    };
    TreeNode *root = nullptr;
    for (int next = N;; ++next) {
        int one = take();
        if (one < 0) break;
        int zero = take();
        if (zero < 0) break;  // one node left: the root
        TreeNode &node = nodes[next];
        node.node_kind = VORN_NODE_INTERNAL;
        node.value = 0;
        node.child_one = &nodes[one];
        node.child_zero = &nodes[zero];
        weight[next] = weight[one] + weight[zero];
        node.frequency = weight[next] > uint64_t(INT_MAX) ? INT_MAX : int(weight[next]);
        nodes[one].frequency = 0;
        nodes[zero].frequency = 0;
        root = &node;
        if (first_run < run_count && runs[run_count - 1].weight == weight[next]) {
            order[runs[run_count - 1].top++] = next;  // the last run is at the end of order
        } else {
            int at = run_count > 0 ? runs[run_count - 1].top : 0;
            runs[run_count++] = Run{weight[next], at, at + 1};
            order[at] = next;
        }
    }
    std::free(weight);
    std::free(order);
    std::free(runs);
    return root;
}

}  // namespace vorn
