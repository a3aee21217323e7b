// Book file names: canonical directory names, the catalogue's name form
// (case and ISO 9660 ending) and giving every later name the same form.
#include "internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Rewrites an absolute name of n bytes into out (which may be in itself:
// the output never runs ahead of the input): collapses "//", drops "."
// components and a trailing '/', and lets ".." remove the component before
// it.  Writes the NUL.  Works without the heap, so that naming a file
// cannot fail for want of memory.
void canonical_form(const char *in, std::size_t n, char *out) {
    // i reads and j writes, with j never above i. For example, "/a/./b//c/../d/" becomes "/a/b/d".
    std::size_t i = 0, j = 0;
    // The end of the input counts as the end of a component, and is tested first so that nothing
    // at or past n is read.
    auto ends_component = [&](std::size_t at) { return at >= n || in[at] == '/'; };
    while (i < n) {
        if (in[i] != '/') {
            out[j++] = in[i++];
            continue;
        }
        if (ends_component(i + 1)) {
            i += 1;
        } else if (in[i + 1] == '.' && ends_component(i + 2)) {
            i += 2;
        } else if (in[i + 1] == '.' && i + 2 < n && in[i + 2] == '.' && ends_component(i + 3)) {
            // Only a component that is exactly ".." gets here; names such as "..a" or "..." are
            // copied like any other.
            i += 3;
            while (j > 0 && out[j - 1] != '/') --j;
            // At the root there is nothing to remove: j stays 0 and "/.." ends up as "/".
            if (j > 0) --j;  // the '/' before the removed component goes too
        } else {
            out[j++] = in[i++];
        }
    }
    // Every component was dropped, so the root is what remains.
    if (j == 0) out[j++] = '/';
    out[j] = '\0';
}

// Only A to Z change, whatever the locale; other bytes, including those of multibyte characters,
// stay as they are.
void lower_ascii(char *p) {
    for (; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
}

const char *ending_text(int ending) {
    switch (ending) {
    case VORN_ENDING_PERIOD: return ".";
    case VORN_ENDING_ISO_VERSION: return ";1";
    case VORN_ENDING_PERIOD_VERSION: return ".;1";
    default: return "";
    }
}

bool is_regular_file(const char *name) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes, while a directory of the
    // same name does not.
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The sixteen catalogue candidates, in order; the first regular file decides.
int find_catalog(const char *path, DiscCode *disc_code, int *name_case, int *name_ending) {
    static constexpr const char *bases[] = {"CATALOG", "CATALOGS"};
    // The disc type is the outer loop, so a directory with both "catalog" and "CATALOGS" is taken
    // as EB with lower-case names.
    for (int disc = 0; disc < 2; ++disc) {
        for (int lower = 0; lower < 2; ++lower) {
            char candidate[2 * VORN_PATH_LIMIT];
            // The 4 bytes held back leave room for the longest ending, ".;1", and its NUL.
            const int joined = std::snprintf(candidate, sizeof candidate - 4, "%s/%s", path, bases[disc]);
            if (joined < 0 || std::size_t(joined) >= sizeof candidate - 4) return -1;
            canonical_form(candidate, std::size_t(joined), candidate);
            const std::size_t length = std::strlen(candidate);
            // Lowers only the base name at the end, since the directory part must keep its case.
            // The bases are all capitals, so no letter test is needed.
            if (lower) {
                for (std::size_t i = length - std::strlen(bases[disc]); i < length; ++i)
                    candidate[i] = char(candidate[i] - 'A' + 'a');
            }
            for (int ending = 0; ending < 4; ++ending) {
                // Writes at the same offset each time, so an ending replaces the one tried before
                // it.
                std::strcpy(candidate + length, ending_text(ending));
                if (is_regular_file(candidate)) {
                    *disc_code = disc == 0 ? VORN_DISC_EB : VORN_DISC_EPWING;
                    *name_case = lower ? VORN_NAMES_LOWER : VORN_NAMES_UPPER;
                    *name_ending = ending;
                    return 0;
                }
            }
        }
    }
    // The three outputs are written only on a match, so here they still hold their old values.
    return -1;
}

// Expects name to begin with the bound path and a '/', in a buffer of at least VORN_PATH_LIMIT + 1
// bytes. With path "/cd/EB" (length 6), lower case and ending ".;1", "/cd/EB/HONMON" becomes
// "/cd/EB/honmon.;1".
int fix_name(int path_length, int name_case, int name_ending, char *name) {
    std::size_t length = std::strlen(name);
    const char *suffix = ending_text(name_ending);
    if (length + std::strlen(suffix) > VORN_PATH_LIMIT) return vorn::fail(VORN_ERR_LONG_FILENAME);
    // Lowering starts after the path and its '/', because the user's directories keep their own
    // case. The length test keeps the start inside the string.
    if (name_case == VORN_NAMES_LOWER && length > std::size_t(path_length) + 1)
        lower_ascii(name + path_length + 1);
    std::strcat(name, suffix);
    return vorn_canonicalize_filename(name);
}

}  // namespace

namespace vorn {

bool safe_component(const char *name) {
    // Refuses whatever would not name exactly one entry inside the directory it is joined to: an
    // empty name, a name with a '/', "." and "..".
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Returns a malloc'd canonical copy that the caller must free, or null on failure. *length is set
// only on success.
char *bound_path(const char *path, int room, int *length) {
    if (std::strlen(path) > VORN_PATH_LIMIT) return fail_null<char>(VORN_ERR_LONG_FILENAME);
    char canonical[VORN_PATH_LIMIT + 4];
    std::strcpy(canonical, path);
    if (vorn_canonicalize_filename(canonical) < 0) return nullptr;
    const int n = int(std::strlen(canonical));
    // room is what later file names will add to the path, so a path too long for them is refused
    // here, not at the first open.
    if (n + room > VORN_PATH_LIMIT) return fail_null<char>(VORN_ERR_LONG_FILENAME);
    char *copy = static_cast<char *>(std::malloc(std::size_t(n) + 1));
    if (copy == nullptr) return fail_null<char>(VORN_ERR_NO_MEMORY);
    std::memcpy(copy, canonical, std::size_t(n) + 1);
    *length = n;
    return copy;
}

// EPWING discs have one more level, DATA, between the subbook directory and the file. Case and
// ending are not applied here; that is left to the fix functions.
void subbook_file_name(char *out, std::size_t size, const char *path, const char *directory, int disc_code,
                       const char *epwing_name, const char *eb_name) {
    if (disc_code == VORN_DISC_EPWING)
        std::snprintf(out, size, "%s/%s/%s/%s", path, directory, "DATA", epwing_name);
    else
        std::snprintf(out, size, "%s/%s/%s", path, directory, eb_name);
}

}  // namespace vorn

// Works in place. A relative name is joined to the current directory and may grow, so its buffer
// needs VORN_PATH_LIMIT + 1 bytes; an empty name yields the current directory itself.
int vorn_canonicalize_filename(char *name) {
    const std::size_t n = std::strlen(name);
    if (name[0] == '/') {
        canonical_form(name, n, name);
        return 0;
    }
    char cwd[VORN_PATH_LIMIT + 1];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return vorn::fail(VORN_ERR_NO_CWD);
    const std::size_t c = std::strlen(cwd);
    // The extra 1 is the '/' between the two: "/home/u" (7) and "eb" (2) make 10 bytes. A failure
    // leaves name untouched.
    if (c + n + 1 > VORN_PATH_LIMIT) return vorn::fail(VORN_ERR_LONG_FILENAME);
    // Canonicalising never lengthens a name: the result fits the 1025-byte
    // buffer, as the joined name was checked to.
    char full[2 * VORN_PATH_LIMIT + 2];
    std::memcpy(full, cwd, c);
    full[c] = '/';
    std::memcpy(full + c + 1, name, n + 1);
    canonical_form(full, c + 1 + n, name);
    return 0;
}

// Must succeed before vorn_fix_filename is used on the book, which reads the case and ending
// stored here. A path too long to try gives the same error as a missing catalogue.
int vorn_catalog_filename(Book *book) {
    if (find_catalog(book->path, &book->disc_code, &book->name_case, &book->name_ending) < 0)
        return vorn::fail(VORN_ERR_OPEN_CATALOG);
    return 0;
}

int vorn_appendix_catalog_filename(Appendix *appendix) {
    if (find_catalog(appendix->path, &appendix->disc_code, &appendix->name_case,
                     &appendix->name_ending) < 0)
        return vorn::fail(VORN_ERR_OPEN_APP_CATALOG);
    return 0;
}

int vorn_fix_filename(Book *book, char *name) {
    return fix_name(book->path_length, book->name_case, book->name_ending, name);
}

int vorn_fix_appendix_filename(Appendix *appendix, char *name) {
    return fix_name(appendix->path_length, appendix->name_case, appendix->name_ending, name);
}
