// LANGUAGE file: the book's character code, its languages and their
// messages.
//
// Layout, numbers big-endian:
//   0   2  character code (1 ISO 8859-1, 2 JIS X 0208, 3 accepted as 2)
//   2   2  number of languages N (0 refused, above 20 cut to 20)
//   4  12  not read
//   16 16N language table: code byte, name of up to 15 bytes
//   then the message area: per language a 16-byte header like its table
//   entry followed by its 32-byte message records (code byte, text of up to
//   31 bytes); a record starting with two zero bytes ends the area.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book_records.h"
#include "book_state.h"
#include "internal.h"
#include "utf8.h"

namespace {

constexpr int header_size = vorn::language_header_size;
constexpr int entry_size = vorn::language_entry_size;
constexpr int record_size = 32;
// One byte more than a record, so that a text filling all 31 bytes still gets a terminating zero.
constexpr int slot_size = record_size + 1;
constexpr int window_size = 2048;

// An open LANGUAGE file, closed when it goes out of scope.
struct LanguageFile {
    BookFile file{};
    // Stays -1 until an open succeeds, which is how the destructor knows whether there is anything
    // to close.
    int descriptor = -1;
    ~LanguageFile() {
        if (descriptor >= 0) vorn_zclose(&file, descriptor);
    }
    bool open(Book *book) {
        char name[VORN_PATH_LIMIT + 1];
        // A path that snprintf had to cut is refused, so a shortened name is never opened.
        if (std::snprintf(name, sizeof name, "%s/%s", book->path, "LANGUAGE") >= int(sizeof name))
            return false;
        vorn_fix_filename(book, name);
        descriptor = vorn_zopen(&file, name);
        return descriptor >= 0;
    }
    int read(void *buffer, int count) { return vorn_zread(&file, descriptor, buffer, count); }
    // Succeeds only when the file lands exactly on the offset, counted from the start of the file.
    bool seek(int offset) { return vorn_zlseek(&file, descriptor, offset, 0) == offset; }
};

// A header (code byte and 15 name bytes) names language l when its code is
// l's and its name bytes equal l's name up to the name's end.
bool header_names(const unsigned char *header, const Language &l) {
    if (header[0] != static_cast<unsigned char>(l.code)) return false;
    for (int i = 0; i < entry_size - 1; ++i) {
        // Both sides are compared as unsigned bytes, so name bytes above 0x7F match whatever the
        // sign of char.
        if (header[1 + i] != static_cast<unsigned char>(l.name[i])) return false;
        if (l.name[i] == '\0') return true;
    }
    return true;
}

// With duplicate codes the first table entry wins. The pointer leads into the book's table and
// dies when vorn_initialize_languages reads it again.
Language *find_language(Book *book, int code) {
    for (int i = 0; i < book->language_count; ++i)
        if (book->languages[i].code == code) return &book->languages[i];
    return nullptr;
}

bool has_table(Book *book) { return book->languages != nullptr && book->language_count > 0; }

// The slot of the first message of the current language with that code.
const char *find_message(Book *book, int code) {
    const Language *l = book->current_language;
    // Only the first message_count slots belong to the current language. The buffer is sized for
    // the largest one, so later slots may hold texts of a language loaded before. Callers check
    // first that a current language is set.
    for (int i = 0; i < l->message_count; ++i) {
        const char *slot = book->messages + i * slot_size;
        if (static_cast<unsigned char>(slot[0]) == code) return slot;
    }
    return nullptr;
}

}  // namespace

// Reads the header and the language table only and returns the number of languages. Where each
// language's messages lie is found later by vorn_initialize_messages, which vorn_set_language
// calls when needed.
int vorn_initialize_languages(Book *book) {
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    // A second reading replaces the first.
    book->current_language = nullptr;
    std::free(book->languages);
    // The null pointer left here also makes the next vorn_set_language scan the message area
    // again, since the offsets of the old table no longer apply.
    std::free(book->messages);
    book->languages = nullptr;
    book->messages = nullptr;
    book->language_count = 0;

    // Every failure leaves the book without a table, so has_table refuses later calls and no
    // half-filled entry is seen.
    auto failure = [book](int code) {
        std::free(book->languages);
        book->languages = nullptr;
        book->language_count = 0;
        return vorn::fail(code);
    };

    LanguageFile f;
    if (!f.open(book)) return failure(VORN_ERR_OPEN_LANGUAGE);
    unsigned char header_bytes[header_size];
    if (f.read(header_bytes, header_size) != header_size) return failure(VORN_ERR_READ_LANGUAGE);
    const vorn::LanguageHeader header = vorn::decode_language_header(header_bytes);
    if (header.character_code < VORN_CHARCODE_ISO8859_1 || header.character_code > VORN_CHARCODE_JISX0208_VARIANT)
        return failure(VORN_FORMAT_ERROR(VORN_ERR_FORMAT_LANGUAGE));
    book->character_code = header.character_code;
    int count = header.count;
    // The cut also bounds the read below, as the table buffer has room for exactly
    // VORN_MAX_LANGUAGES entries.
    if (count > VORN_MAX_LANGUAGES) count = VORN_MAX_LANGUAGES;
    if (count == 0) return failure(VORN_FORMAT_ERROR(VORN_ERR_FORMAT_LANGUAGE));

    book->languages = static_cast<Language *>(std::calloc(std::size_t(count), sizeof(Language)));
    if (book->languages == nullptr) return failure(VORN_ERR_NO_MEMORY);
    book->language_count = count;
    unsigned char table[entry_size * VORN_MAX_LANGUAGES];
    if (f.read(table, entry_size * count) != entry_size * count)
        return failure(VORN_ERR_READ_LANGUAGE);
    for (int i = 0; i < count; ++i) {
        const vorn::LanguageEntry entry = vorn::decode_language_entry(table + entry_size * i);
        Language &l = book->languages[i];
        l.code = entry.code;
        l.message_offset = 0;
        l.message_count = 0;
        std::memcpy(l.name, entry.name, entry_size);
    }
    return count;
}

// Walks the message area once, noting for each language where its records start and how many there
// are, then allocates one buffer large enough for any single language. No text is kept here;
// vorn_set_language reads the texts.
int vorn_initialize_messages(Book *book) {
    if (!has_table(book)) return vorn::fail(VORN_ERR_NO_LANGUAGE);
    // The message buffer is laid out anew: no loaded language survives it.
    book->current_language = nullptr;
    auto failure = [book](int code) {
        std::free(book->messages);
        book->messages = nullptr;
        return vorn::fail(code);
    };
    LanguageFile f;
    if (!f.open(book)) return failure(VORN_ERR_OPEN_LANGUAGE);
    const int count = book->language_count;
    // With 3 languages the area starts at 16 + 48 = 64, and the first language's records at 80,
    // after its header.
    const int area = header_size + entry_size * count;
    if (!f.seek(area)) return failure(VORN_ERR_SEEK_LANGUAGE);

    unsigned char window[window_size];
    int have = f.read(window, window_size);
    if (have < record_size) return failure(VORN_FORMAT_ERROR(VORN_ERR_FORMAT_LANGUAGE));
    if (!header_names(window, book->languages[0]))
        return failure(VORN_FORMAT_ERROR(VORN_ERR_FORMAT_LANGUAGE));

    // The walk counts upwards, so results of an earlier scan must go first. A language whose
    // header is never met keeps offset 0 and no messages.
    for (int i = 0; i < count; ++i) {
        book->languages[i].message_offset = 0;
        book->languages[i].message_count = 0;
    }
    // Both advance together, but a refill sets only this one back to 0; the file offset runs on.
    int at = entry_size;         // position in the window
    int offset = area + entry_size;  // file offset of the record at hand
    book->languages[0].message_offset = offset;
    int i = 0;
    for (;;) {
        // Less than a record is left: the rest moves to the front and the window is filled up
        // behind it. In the first window, 63 records after the header give 16 + 63 * 32 = 2032, so
        // 16 bytes are carried over.
        if (have - at < record_size) {
            int kept = have - at;
            std::memmove(window, window + at, std::size_t(kept));
            at = 0;
            int n = f.read(window + kept, window_size - kept);
            // A failed read ends the walk just as the end of the file does; the records counted so
            // far stand.
            if (n < 0) break;
            have = kept + n;
            if (have < record_size) break;
        }
        const unsigned char *record = window + at;
        // Only the header of the next language in table order is looked for, and before the end
        // test. A header is half a record long, so the records after it are shifted by 16 bytes
        // and the window must be checked again.
        if (i + 1 < count && header_names(record, book->languages[i + 1])) {
            ++i;
            at += entry_size;
            offset += entry_size;
            book->languages[i].message_offset = offset;
            continue;
        }
        // Both bytes must be zero: a message with code 0 and a text that is not empty still
        // counts.
        if (record[0] == 0 && record[1] == 0) break;
        // Records beyond the 32 kept are skipped; the count only has to
        // reach the cut.
        if (book->languages[i].message_count <= VORN_MAX_MESSAGES) ++book->languages[i].message_count;
        at += record_size;
        offset += record_size;
    }

    // Starting at 1 gives a buffer even when no language has messages; vorn_set_language takes a
    // null buffer as not yet scanned.
    int most = 1;
    for (int k = 0; k < count; ++k) {
        Language &l = book->languages[k];
        if (l.message_count > VORN_MAX_MESSAGES) l.message_count = VORN_MAX_MESSAGES;
        if (l.message_count > most) most = l.message_count;
    }
    std::free(book->messages);
    book->messages = static_cast<char *>(std::calloc(std::size_t(most), slot_size));
    if (book->messages == nullptr) return failure(VORN_ERR_NO_MEMORY);
    return count;
}

// Gives 0 without an error when the book is bound but no table is loaded.
int vorn_language_count(Book *book) {
    if (book->path == nullptr) return vorn::fail(VORN_ERR_BOOK_UNBOUND);
    return book->language_count;
}

// The caller's array needs room for every language, at most VORN_MAX_LANGUAGES.
int vorn_language_list(Book *book, int *codes) {
    if (!has_table(book)) return vorn::fail(VORN_ERR_NO_LANGUAGE);
    for (int i = 0; i < book->language_count; ++i) codes[i] = book->languages[i].code;
    return book->language_count;
}

int vorn_have_language(Book *book, int code) {
    if (!has_table(book)) return vorn::fail_absent(VORN_ERR_NO_LANGUAGE);
    if (find_language(book, code) == nullptr) return vorn::fail_absent(VORN_ERR_NO_SUCH_LANGUAGE);
    return 1;
}

int vorn_language(Book *book) {
    if (book->current_language == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_LANGUAGE);
    return book->current_language->code;
}

// The name stays owned by the book and is valid until the table is read again.
const char *vorn_language_name(Book *book) {
    if (book->current_language == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_LANGUAGE);
    return book->current_language->name;
}

const char *vorn_language_name2(Book *book, int code) {
    if (!has_table(book)) return vorn::fail_null(VORN_ERR_NO_LANGUAGE);
    const Language *l = find_language(book, code);
    if (l == nullptr) return vorn::fail_null(VORN_ERR_NO_SUCH_LANGUAGE);
    return l->name;
}

// Loads the language's messages into the shared buffer, replacing those of the previous one, and
// returns their number.
int vorn_set_language(Book *book, int code) {
    if (!has_table(book)) return vorn::fail(VORN_ERR_NO_LANGUAGE);
    if (book->current_language != nullptr && book->current_language->code == code)
        return book->current_language->message_count;
    // Cleared before anything can fail, because the buffer may be overwritten below: after an
    // error no language is current.
    book->current_language = nullptr;
    Language *l = find_language(book, code);
    if (l == nullptr) return vorn::fail(VORN_ERR_NO_SUCH_LANGUAGE);
    // This fills in the count read below, so it must come first. It leaves the table in place, so
    // l stays valid.
    if (book->messages == nullptr && vorn_initialize_messages(book) < 0) return -1;

    int n = l->message_count;
    // A language without messages is selected without opening the file.
    if (n > 0) {
        LanguageFile f;
        if (!f.open(book)) return vorn::fail(VORN_ERR_OPEN_LANGUAGE);
        if (!f.seek(l->message_offset)) return vorn::fail(VORN_ERR_SEEK_LANGUAGE);
        // The scan cut every count to VORN_MAX_MESSAGES, so n records fit.
        unsigned char records[record_size * VORN_MAX_MESSAGES];
        if (f.read(records, record_size * n) != record_size * n)
            return vorn::fail(VORN_ERR_READ_LANGUAGE);
        for (int i = 0; i < n; ++i) {
            char *slot = book->messages + i * slot_size;
            // Byte 0 of a slot is the message code, bytes 1 to 31 the text, byte 32 the
            // terminator. Slot 2 thus starts at byte 66.
            std::memcpy(slot, records + i * record_size, record_size);
            slot[record_size] = '\0';
            // The conversion gets no length, so the terminator must already be set; it starts at
            // byte 1 to leave the code alone.
            if (l->code == 5) vorn_sjis_to_euc(slot + 1, slot + 1);  // Shift JIS texts
        }
    }
    // Set last, so a current language always has its messages loaded.
    book->current_language = l;
    return n;
}

// The buffer stays allocated, but selecting the same language again rereads its records.
void vorn_unset_language(Book *book) { book->current_language = nullptr; }

int vorn_message_count(Book *book) {
    if (book->current_language == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_LANGUAGE);
    return book->current_language->message_count;
}

int vorn_message_list(Book *book, int *codes) {
    if (book->current_language == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_LANGUAGE);
    int n = book->current_language->message_count;
    // The cast keeps codes from 0x80 up positive, matching the comparison in find_message.
    for (int i = 0; i < n; ++i) codes[i] = static_cast<unsigned char>(book->messages[i * slot_size]);
    return n;
}

int vorn_have_message(Book *book, int code) {
    if (book->current_language == nullptr) return vorn::fail_absent(VORN_ERR_NO_CURRENT_LANGUAGE);
    if (find_message(book, code) == nullptr) return vorn::fail_absent(VORN_ERR_NO_SUCH_MESSAGE);
    return 1;
}

const char *vorn_message(Book *book, int code) {
    if (book->current_language == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_LANGUAGE);
    const char *slot = find_message(book, code);
    if (slot == nullptr) return vorn::fail_null(VORN_ERR_NO_SUCH_MESSAGE);
    // In UTF-8 mode a converted copy, overwritten by the next call.
    char (&message_utf8)[sizeof BookState::message_copy] = vorn::state_of(book)->message_copy;
    return vorn::book_text_for_output(book, slot + 1, message_utf8, sizeof message_utf8);
}
