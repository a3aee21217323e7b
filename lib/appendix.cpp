// Appendix binding and appendix subbooks.
//
// An appendix directory holds a catalogue (CATALOG for EB, CATALOGS for
// EPWING, the book catalogue's layout; only the count and the directory
// names are read) and one data file per subbook: <dir>/APPENDIX (EB) or
// <dir>/DATA/FUROKU (EPWING), read through the book file reader.  The data
// file begins with four 16-byte records:
//   0   header:      bytes 2-3 character code (1 = ISO 8859-1)
//   16  narrow area: bytes 0-3 page (0 = none), 10-11 start code, 12-13 count
//   32  wide area:   the same
//   48  stop codes:  bytes 0-3 page of the stop-code record
// The stop-code record (16 bytes at the start of its page) gives the pair in
// bytes 2-3 and 4-5 when its bytes 0-1 are not 0.
#include "book_records.h"
#include "codes.h"
#include "internal.h"
#include "reader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int record_size = vorn::appendix_record_size;
// Room kept below the appendix path for the names joined to it.
constexpr int path_room = 30;

bool bound(const Appendix *appendix) { return appendix->path != nullptr; }

// Codes are positions in the subbooks array, so with three subbooks 0 to 2 pass. An unbound
// appendix has a count of 0 and rejects every code.
bool valid_code(const Appendix *appendix, SubbookCode code) {
    return code >= 0 && code < appendix->subbook_count;
}

// Fills the subbooks array from the catalogue and returns the count, which may be 0, or -1 on
// failure. A failure may leave a partly filled array behind; vorn_bind_appendix releases it
// through vorn_clear_appendix.
int read_catalog(Appendix *appendix) {
    const bool epwing = appendix->disc_code == VORN_DISC_EPWING;
    char name[VORN_PATH_LIMIT + 4];
    std::snprintf(name, sizeof name, "%s/%s", appendix->path, epwing ? "CATALOGS" : "CATALOG");
    if (vorn_fix_appendix_filename(appendix, name) < 0) return vorn::fail(VORN_ERR_OPEN_APP_CATALOG);
    const int fd = vorn::open_book_file(name);
    if (fd < 0) return vorn::fail(VORN_ERR_OPEN_APP_CATALOG);
    // Each failure after the open leaves through here, so the descriptor is closed once on every
    // path.
    auto fail = [fd](int code) {
        ::close(fd);
        return vorn::fail(code);
    };

    const int count = vorn::read_catalog_header(fd);
    if (count < 0) return fail(VORN_ERR_READ_APP_CATALOG);
    if (count > 0) {
        appendix->subbooks =
            static_cast<AppendixSubbook *>(std::calloc(std::size_t(count), sizeof(AppendixSubbook)));
        if (appendix->subbooks == nullptr) return fail(VORN_ERR_NO_MEMORY);
    }

    const int entry_size = vorn::catalog_record_size(epwing);
    // Sized for the longer EPWING record, so that one buffer serves both layouts; an EB record
    // fills only its beginning.
    unsigned char entry[vorn::catalog_record_size(true)];
    for (int i = 0; i < count; ++i) {
        if (vorn_read_all(fd, entry, entry_size) != entry_size) return fail(VORN_ERR_READ_APP_CATALOG);
        AppendixSubbook &s = appendix->subbooks[i];
        s.code = i;
        // The zero left by calloc would be a valid descriptor number, so a closed data file needs
        // an explicit -1.
        s.descriptor = -1;
        std::memcpy(s.directory, vorn::decode_catalog_record(entry, epwing).directory, sizeof s.directory);
    }
    // Stored only once every record has been read, so the count never covers entries that were not
    // filled in.
    appendix->subbook_count = count;
    ::close(fd);
    return count;
}

// Reads count 16-byte records at the data file's current offset.
bool read_records(AppendixSubbook *s, unsigned char *records, int count) {
    // Four records make 64 bytes. A short read counts as a failure, so callers never decode a
    // partly filled record.
    const int length = count * record_size;
    if (vorn_zread(&s->file, s->descriptor, records, length) != length) {
        vorn_error = VORN_ERR_READ_APPENDIX;
        return false;
    }
    return true;
}

bool seek_data(AppendixSubbook *s, long long location) {
    if (!vorn::seek_location(&s->file, s->descriptor, location)) {
        vorn_error = VORN_ERR_SEEK_APPENDIX;
        return false;
    }
    return true;
}

// The record gives a count, while the subbook keeps an inclusive last code, which the lookups
// compare against. The character set takes part because it decides which cells of a row are valid.
void read_area(const unsigned char *record, bool iso, int *page, int *start, int *end) {
    const vorn::AppendixArea area = vorn::decode_appendix_area(record);
    *page = int(area.page);
    *start = area.start;
    *end = vorn::end_code(area.start, area.count, iso);
}

}  // namespace

// Overwrites the pointers without freeing anything, so it suits a new Appendix; one already in use
// goes through vorn_clear_appendix. It has to run before the first bind, because binding starts
// with a clear that reads these fields.
void vorn_initialize_appendix(Appendix *appendix) {
    appendix->path = nullptr;
    appendix->path_length = 0;
    appendix->disc_code = VORN_DISC_EB;
    appendix->name_case = VORN_NAMES_UPPER;
    appendix->name_ending = VORN_ENDING_NONE;
    appendix->subbook_count = 0;
    appendix->subbooks = nullptr;
    appendix->current_subbook = nullptr;
    vorn_initialize_alt_cache(appendix);
}

// Drops any earlier binding first, even if the new one then fails. Returns the number of subbooks
// and selects none of them; after a failure the appendix is unbound.
int vorn_bind_appendix(Appendix *appendix, const char *path) {
    vorn_clear_appendix(appendix);
    // The code arrives by value, so passing vorn_error keeps the original error even if the clear
    // changes it.
    auto fail = [appendix](int code) {
        vorn_clear_appendix(appendix);
        return vorn::fail(code);
    };

    appendix->path = vorn::bound_path(path, path_room, &appendix->path_length);
    if (appendix->path == nullptr) return fail(vorn_error);

    // Must come before read_catalog, which picks CATALOG or CATALOGS by disc_code; the clear above
    // has just reset that field to VORN_DISC_EB.
    if (vorn_appendix_catalog_filename(appendix) < 0) return fail(VORN_ERR_OPEN_APP_CATALOG);
    const int count = read_catalog(appendix);
    if (count < 0) return fail(vorn_error);
    return count;
}

// The current subbook points into the array, so its file is closed before the array is freed. The
// final initialization nulls the pointers, which makes a second clear harmless.
void vorn_clear_appendix(Appendix *appendix) {
    vorn_unset_appendix_subbook(appendix);
    std::free(appendix->subbooks);
    std::free(appendix->path);
    vorn_initialize_appendix(appendix);
    vorn_zclear();
}

// Closes only the data file. Path and subbook list stay, so a subbook can be selected again
// without another bind.
void vorn_suspend_appendix(Appendix *appendix) { vorn_unset_appendix_subbook(appendix); }

int vorn_is_appendix_bound(Appendix *appendix) {
    if (!bound(appendix)) return vorn::fail_absent(VORN_ERR_APPENDIX_UNBOUND);
    return 1;
}

// The string belongs to the appendix and is freed by the next clear or bind.
const char *vorn_appendix_path(Appendix *appendix) {
    if (!bound(appendix)) return vorn::fail_null(VORN_ERR_APPENDIX_UNBOUND);
    return appendix->path;
}

int vorn_appendix_subbook_count(Appendix *appendix) {
    if (!bound(appendix)) return vorn::fail(VORN_ERR_APPENDIX_UNBOUND);
    return appendix->subbook_count;
}

// The caller provides room for subbook_count codes; three subbooks give 0, 1, 2.
int vorn_appendix_subbook_list(Appendix *appendix, SubbookCode *codes) {
    if (!bound(appendix)) return vorn::fail(VORN_ERR_APPENDIX_UNBOUND);
    for (int i = 0; i < appendix->subbook_count; ++i) codes[i] = i;
    return appendix->subbook_count;
}

int vorn_appendix_subbook(Appendix *appendix) {
    if (appendix->current_subbook == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_APPSUB);
    return appendix->current_subbook->code;
}

// Compares names exactly, including case; if two subbooks share a directory name, the lower code
// is returned.
int vorn_appendix_subbook2(Appendix *appendix, const char *directory) {
    if (!bound(appendix)) return vorn::fail(VORN_ERR_APPENDIX_UNBOUND);
    for (int i = 0; i < appendix->subbook_count; ++i)
        if (std::strcmp(appendix->subbooks[i].directory, directory) == 0) return i;
    return vorn::fail(VORN_ERR_NO_SUCH_APPSUB);
}

const char *vorn_appendix_subbook_directory(Appendix *appendix) {
    if (appendix->current_subbook == nullptr) return vorn::fail_null(VORN_ERR_NO_CURRENT_APPSUB);
    return appendix->current_subbook->directory;
}

const char *vorn_appendix_subbook_directory2(Appendix *appendix, SubbookCode code) {
    if (!bound(appendix)) return vorn::fail_null(VORN_ERR_APPENDIX_UNBOUND);
    if (!valid_code(appendix, code)) return vorn::fail_null(VORN_ERR_NO_SUCH_APPSUB);
    return appendix->subbooks[code].directory;
}

// Selecting the current subbook again does nothing and does not reread its file. A bad code leaves
// the old selection alone, but once the old subbook is closed, a failure leaves none selected.
int vorn_set_appendix_subbook(Appendix *appendix, SubbookCode code) {
    if (!bound(appendix)) return vorn::fail(VORN_ERR_APPENDIX_UNBOUND);
    if (!valid_code(appendix, code)) return vorn::fail(VORN_ERR_NO_SUCH_APPSUB);
    AppendixSubbook *s = &appendix->subbooks[code];
    if (appendix->current_subbook == s) return 0;
    vorn_unset_appendix_subbook(appendix);

    // A directory name that would leave the appendix counts as a data file
    // that cannot be opened.
    s->descriptor = -1;
    if (vorn::safe_component(s->directory)) {
        char name[VORN_PATH_LIMIT + 4];
        vorn::subbook_file_name(name, sizeof name, appendix->path, s->directory, appendix->disc_code, "FUROKU",
                                "APPENDIX");
        if (vorn_fix_appendix_filename(appendix, name) == 0) s->descriptor = vorn_zopen(&s->file, name);
    }
    if (s->descriptor < 0) return vorn::fail(VORN_ERR_OPEN_APPENDIX);
    // Set before the initialization, which works on the current subbook, as does the unset that
    // closes the file if it fails.
    appendix->current_subbook = s;

    if (vorn_initialize_appendix_subbook(appendix) < 0) {
        // Saved first, because closing the file may change vorn_error.
        const int error = vorn_error;
        vorn_unset_appendix_subbook(appendix);
        return vorn::fail(error);
    }
    return 0;
}

// The record stays in the array with its descriptor at -1, ready to be opened again. The text
// caches need no reset here, since lookups refuse to run without a current subbook.
void vorn_unset_appendix_subbook(Appendix *appendix) {
    AppendixSubbook *s = appendix->current_subbook;
    if (s == nullptr) return;
    if (s->descriptor >= 0) vorn_zclose(&s->file, s->descriptor);
    s->descriptor = -1;
    appendix->current_subbook = nullptr;
}

int vorn_initialize_appendix_subbook(Appendix *appendix) {
    AppendixSubbook *s = appendix->current_subbook;
    if (s == nullptr) return vorn::fail(VORN_ERR_NO_CURRENT_APPSUB);

    // The header, the narrow and the wide area, the stop codes' page.
    unsigned char records[4 * record_size];
    if (!seek_data(s, 0) || !read_records(s, records, 4)) return -1;
    const unsigned char *header = records, *narrow = records + record_size, *wide = records + 2 * record_size,
                        *stop = records + 3 * record_size;
    // Decoded before the areas, whose last codes depend on the character set.
    s->character_code = vorn::decode_appendix_character_code(header);
    const bool iso = vorn::is_iso8859_1(s->character_code);
    read_area(narrow, iso, &s->narrow_page, &s->narrow_start, &s->narrow_end);
    read_area(wide, iso, &s->wide_page, &s->wide_start, &s->wide_end);

    // Page 0 names no stop-code record, like page 0 of an area.
    s->stop_code1 = 0;
    s->stop_code2 = 0;
    const long long stop_page = vorn::decode_appendix_stop_page(stop);
    if (stop_page != 0) {
        unsigned char codes[record_size];
        if (!seek_data(s, vorn::page_location(stop_page))) return -1;
        if (!read_records(s, codes, 1)) return -1;
        const vorn::AppendixStopCodes stop_codes = vorn::decode_appendix_stop_codes(codes);
        // Without a pair both codes stay 0, and vorn_have_stopcode reports none.
        if (stop_codes.present) {
            s->stop_code1 = stop_codes.first;
            s->stop_code2 = stop_codes.second;
        }
    }

    if (!seek_data(s, 0)) return -1;
    // The caches are shared by all subbooks and match on the code alone. Without this reset, code
    // 0xA121 in entry 1 could return the text of the subbook selected before.
    vorn_initialize_alt_cache(appendix);
    return 0;
}

// Opens each subbook in turn, then returns to the one selected at the start, or to none. The first
// failure ends the loop with no subbook selected.
int vorn_initialize_all_appendix_subbooks(Appendix *appendix) {
    if (!bound(appendix)) return vorn::fail(VORN_ERR_APPENDIX_UNBOUND);
    // -1 stands for no selection, since 0 is a valid code.
    const int noted = appendix->current_subbook != nullptr ? appendix->current_subbook->code : -1;
    for (int i = 0; i < appendix->subbook_count; ++i)
        if (vorn_set_appendix_subbook(appendix, i) < 0) return -1;
    if (noted >= 0) return vorn_set_appendix_subbook(appendix, noted);
    vorn_unset_appendix_subbook(appendix);
    return 0;
}
