// Error codes, their messages, and the big-endian / packed-decimal readers.
#include "byte_reader.h"
#include "internal.h"

#include <array>

// Keeps the calling thread's last error code, turns codes into messages and decodes integers from
// raw bytes. The message lookup without an argument passes this thread's vorn_error to the one
// that takes a code, so an error raised on one thread is not seen on another. The byte readers are
// independent of that state: they take a bare pointer without a length, so the caller must
// guarantee that enough bytes are there.
__thread int vorn_error = VORN_ERR_NONE;

namespace vorn {

thread_local FormatErrorSite format_error_site;

// Remembers the place in this thread's format_error_site, replacing the previous one, and hands
// the code back unchanged. It does not set vorn_error.
int format_error(int code, const char *file, int line) {
    format_error_site = FormatErrorSite{file, line};
    return code;
}

}  // namespace vorn

namespace {

// The position of a message is its error code, so an entry put in the middle shifts all later
// ones. If the size grows without a new string, the last slots are null and still pass the bounds
// check.
constexpr std::array<const char *, 66> messages = {
    "no error",
    "memory exhausted",
    "an empty filename",
    "too long filename",
    "too long word",
    "a word contains bad character",
    "an empty word",
    "cannot get the current working directory",
    "failed to open CATALOG or CATALOGS file",
    "failed to open CATALOG or CATALOGS file for appendix",
    "failed to open LANGUAGE file",
    "failed to open START or HONMON file",
    "failed to open a font file",
    "failed to open APPENDIX or FUROKU file",
    "failed to read CATALOG or CATALOGS file",
    "failed to read CATALOG or CATALOGS file for appendix",
    "failed to read LANGUAGE file",
    "failed to read START or HONMON file",
    "failed to read a font file",
    "failed to read APPENDIX or FUROKU file",
    "failed to seek CATALOG or CATALOGS file",
    "failed to seek CATALOG or CATALOGS file for appendix",
    "failed to seek LANGUAGE file",
    "failed to seek START or HONMON file",
    "failed to seek a font file",
    "failed to seek APPENDIX or FUROKU file",
    "unexpected format in CATALOG or CATALOGS file",
    "unexpected format in CATALOG or CATALOGS file for appendix",
    "unexpected format in LANGUAGE file",
    "unexpected format in START or HONMON file",
    "unexpected format in a font file",
    "unexpected format in APPENDIX or FUROKU file",
    "book not bound",
    "appendix not bound",
    "no language",
    "no subbook",
    "no appendix",
    "no message",
    "no font",
    "no start file",
    "no current language",
    "no current subbook",
    "no current appendix subbook",
    "no current font",
    "no such language",
    "no such subbook",
    "no such appendix subbook",
    "no such message",
    "no such font",
    "no such character bitmap",
    "no such character text",
    "no such search method",
    "no such hook",
    "invalid hook workspace usage",
    "different content type",
    "different subbook",
    "different book",
    "no previous search",
    "no previous content",
    "no such multi-id",
    "no such entry-id",
    "no words",
    "too many words",
    "failed to open a map file",
    "no map file",
    "bad argument",
};

const unsigned char *bytes(const void *p) { return static_cast<const unsigned char *>(p); }
int hi(unsigned char b) { return b >> 4; }
int lo(unsigned char b) { return b & 0x0F; }

}  // namespace

const char *vorn_error_message2(ErrorCode code) {
    // Taken as unsigned: negative codes fall outside the table too.
    unsigned index = static_cast<unsigned>(code);
    return index < messages.size() ? messages[index] : "unknown error";
}

const char *vorn_error_message(void) { return vorn_error_message2(vorn_error); }

int vorn_uint1(const void *p) { return bytes(p)[0]; }
int vorn_uint2(const void *p) { return int(vorn::load_be16(bytes(p))); }
// Values from 0x80000000 up come out negative.
int vorn_uint4(const void *p) { return int(vorn::load_be32(bytes(p))); }

int vorn_bcd2(const void *p) {
    const unsigned char *b = bytes(p);
    // Bytes 0x12 0x34 give 1000 + 200 + 30 + 4 = 1234. Nibbles above 9 are not rejected: 0xFF 0xFF
    // gives 16665.
    return 1000 * hi(b[0]) + 100 * lo(b[0]) + 10 * hi(b[1]) + lo(b[1]);
}

int vorn_bcd4(const void *p) {
    const unsigned char *b = bytes(p);
    // The first two bytes are the high half: 12 34 56 78 in hex gives 1234 * 10000 + 5678 =
    // 12345678.
    return 10000 * vorn_bcd2(b) + vorn_bcd2(b + 2);
}

// The units digit comes first here: lo(p[1]) is worth 1, lo(p[5]) 10^8.
int vorn_bcd6(const void *p) {
    const unsigned char *b = bytes(p);
    // Byte 0 and the high nibble of byte 1 are ignored. With bytes 1 to 5 as 01 23 45 67 89 the
    // result is 987654321. Even with all nibbles at 15 the sum is 1666666665, which still fits a
    // 32-bit int.
    return lo(b[1]) + 10 * hi(b[2]) + 100 * lo(b[2]) + 1000 * hi(b[3]) + 10000 * lo(b[3]) +
           100000 * hi(b[4]) + 1000000 * lo(b[4]) + 10000000 * hi(b[5]) + 100000000 * lo(b[5]);
}
