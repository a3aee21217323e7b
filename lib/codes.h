// Arithmetic of external-character codes in row-and-cell order, shared by
// the fonts and the appendix.
#ifndef VORN_CODES_H
#define VORN_CODES_H

#include "internal.h"

namespace vorn {

// External-character codes: cells 0x01..0xFE (ISO 8859-1) or 0x21..0x7E.
inline int first_cell(bool iso) { return iso ? 0x01 : 0x21; }
inline int last_cell(bool iso) { return iso ? 0xFE : 0x7E; }
inline int row_length(bool iso) { return iso ? 254 : 94; }
// Code of the count-th character from start in row-and-cell order.
inline int end_code(int start, int count, bool iso) {
    int k = ((start & 0xFF) - first_cell(iso)) + count - 1;
    int row = (start >> 8) + k / row_length(iso);
    int cell = first_cell(iso) + k % row_length(iso);
    return (row << 8) | cell;
}
// The place of code among the codes from start in row-and-cell order (0 for
// start itself), the inverse of end_code.  A start whose cell lies outside
// the row can put a later code at a negative place.
inline int code_index(int code, int start, bool iso) {
    return ((code & 0xFF) - (start & 0xFF)) + ((code >> 8) - (start >> 8)) * row_length(iso);
}
inline bool cell_valid(int code, bool iso) {
    int cell = code & 0xFF;
    return cell >= first_cell(iso) && cell <= last_cell(iso);
}
// The code steps codes after code (before it when steps is negative) in
// row-and-cell order, or -1 when a step leaves start..end.  Moving from the
// last cell of a row to the first of the next skips the cells outside the
// row: 0xFF, 0x00 (ISO 8859-1) or 0x7F..0xA0 (JIS).
inline int step_code(int code, long long steps, int start, int end, bool iso) {
    const int row_jump = iso ? 3 : 0xA3;
    for (; steps > 0; --steps) {
        code += (code & 0xFF) == last_cell(iso) ? row_jump : 1;
        if (code > end) return -1;
    }
    for (; steps < 0; ++steps) {
        code -= (code & 0xFF) == first_cell(iso) ? row_jump : 1;
        if (code < start) return -1;
    }
    return code;
}

}  // namespace vorn

#endif
