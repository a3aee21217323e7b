// Conversions between JIS X 0208, EUC-JP and Shift JIS, and the process-wide
// kanji output mode.  Every conversion keeps or shortens the length, so all
// of them work in place.
#include "internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

int kanji_mode = 0;
__thread char title_sjis[1024];
__thread char inputword_sjis[1024];

// VORN_UTF8 with a value other than empty and "0" asks for UTF-8 and wins
// over VORN_SJIS; otherwise VORN_SJIS decides as it always has.
int set_kanji_mode(void) {
    const char *utf8 = std::getenv("VORN_UTF8");
    const char *value = std::getenv("VORN_SJIS");
    const int mode = utf8 != nullptr && utf8[0] != '\0' && std::strcmp(utf8, "0") != 0 ? VORN_KANJI_UTF8
                     : value != nullptr && std::strcmp(value, "0") == 0               ? VORN_KANJI_EUC
                                                                                      : VORN_KANJI_SJIS;
    // Threads deciding it at once store the same value.
    std::atomic_ref<int>(kanji_mode).store(mode, std::memory_order_relaxed);
    return mode;
}

// Text is converted on every read in Shift JIS mode, so the pair arithmetic
// is written without branches on the bytes.
char *euc2sjis(char *s) {
    unsigned char *p = reinterpret_cast<unsigned char *>(s);
    while (*p != 0) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (p[1] == 0) break;  // a lead byte cut off by the end stays
        const unsigned c = p[0], d = p[1];
        const unsigned odd = c & 1;
        // odd lead: d - 0x61, or d - 0x60 above 0xDF; even lead: d - 2.
        const unsigned second = d - 2 - odd * (0x5F - unsigned(d > 0xDF));
        const unsigned half = ((c + odd) & 0xFF) >> 1;
        const unsigned first = half + 0x30 + 0x40 * unsigned(half + 0x30 > 0x9F);
        p[0] = static_cast<unsigned char>(first);
        p[1] = static_cast<unsigned char>(second);
        p += 2;
    }
    return s;
}

char *sjis_to_euc(char *s) {
    unsigned char *p = reinterpret_cast<unsigned char *>(s);
    while (*p != 0) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (p[1] == 0) {
            *p = 0;  // a lead byte cut off by the end is removed
            break;
        }
        unsigned c = p[0], d = p[1];
        if (c > 0xDF) c -= 0x40;
        c = (c - 0x30) * 2;
        if (d > 0x9E) {
            d += 2;
        } else {
            c -= 1;
            d = d < 0x80 ? d + 0x61 : d + 0x60;
        }
        p[0] = static_cast<unsigned char>(c);
        p[1] = static_cast<unsigned char>(d);
        p += 2;
    }
    return s;
}

void vorn_sjis_to_euc(char *dst, const char *src) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(src);
    unsigned char *out = reinterpret_cast<unsigned char *>(dst);
    while (*in != 0) {
        unsigned c = *in;
        if (c < 0x80) {
            *out++ = static_cast<unsigned char>(c);
            ++in;
        } else if (c >= 0xA1 && c <= 0xDF) {
            *out++ = ' ';  // half-width katakana have no EUC double-byte form here
            ++in;
        } else {
            unsigned d = in[1];
            if (d == 0) break;
            unsigned first, second;
            if (d <= 0x9E) {
                first = c <= 0xDE ? c * 2 + 0x9F : c * 2 + 0x1F;
                second = d <= 0x7E ? d + 0x61 : d + 0x60;
            } else {
                first = c <= 0xDE ? (c - 0x30) * 2 : (c - 0x70) * 2;
                second = d + 2;
            }
            *out++ = static_cast<unsigned char>(first);
            *out++ = static_cast<unsigned char>(second);
            in += 2;
        }
    }
    *out = 0;
}

void vorn_jisx0208_to_euc(char *dst, const char *src) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(src);
    unsigned char *out = reinterpret_cast<unsigned char *>(dst);
    while (*in != 0) *out++ = static_cast<unsigned char>(*in++ | 0x80);
    *out = 0;
}
