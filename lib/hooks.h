// The library's own hooks (hook.cpp) as the text interpreter uses them.
#ifndef VORN_HOOKS_H
#define VORN_HOOKS_H

#include "internal.h"

namespace vorn {

// The hookset the text operations use when they are given none: a fresh
// vorn_initialize_hookset, made at its first use.
Hookset *default_hookset();

// The ASCII byte that vorn_hook_euc_to_ascii puts for the EUC-JP character
// b0 b1, or 0 when it has none.
char ascii_equivalent(unsigned char b0, unsigned char b1);

}  // namespace vorn

#endif
