// Book file names: canonical directory names, the catalogue's name form
// (case and ISO 9660 ending) and giving every later name the same form.
#include "internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Rewrites an absolute name: collapses "//", drops "." components and a
// trailing '/', and lets ".." remove the component before it.
std::string canonical_form(const std::string &in) {
    std::string out;
    const std::size_t n = in.size();
    std::size_t i = 0;
    auto ends_component = [&](std::size_t at) { return at >= n || in[at] == '/'; };
    while (i < n) {
        if (in[i] != '/') {
            out += in[i++];
            continue;
        }
        if (ends_component(i + 1)) {
            i += 1;
        } else if (in[i + 1] == '.' && ends_component(i + 2)) {
            i += 2;
        } else if (in[i + 1] == '.' && i + 2 < n && in[i + 2] == '.' && ends_component(i + 3)) {
            i += 3;
            std::size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else {
            out += in[i++];
        }
    }
    return out.empty() ? "/" : out;
}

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
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The sixteen catalogue candidates, in order; the first regular file decides.
int find_catalog(const char *path, DiscCode *disc_code, int *name_case, int *name_ending) {
    static constexpr const char *bases[] = {"CATALOG", "CATALOGS"};
    for (int disc = 0; disc < 2; ++disc) {
        for (int lower = 0; lower < 2; ++lower) {
            std::string joined = std::string(path) + "/" + bases[disc];
            std::string base = canonical_form(joined);
            if (lower) {
                std::size_t start = base.size() - std::strlen(bases[disc]);
                for (std::size_t i = start; i < base.size(); ++i) base[i] = char(base[i] - 'A' + 'a');
            }
            for (int ending = 0; ending < 4; ++ending) {
                std::string candidate = base + ending_text(ending);
                if (is_regular_file(candidate.c_str())) {
                    *disc_code = disc == 0 ? VORN_DISC_EB : VORN_DISC_EPWING;
                    *name_case = lower ? VORN_NAMES_LOWER : VORN_NAMES_UPPER;
                    *name_ending = ending;
                    return 0;
                }
            }
        }
    }
    return -1;
}

int fix_name(int path_length, int name_case, int name_ending, char *name) {
    std::size_t length = std::strlen(name);
    const char *suffix = ending_text(name_ending);
    if (length + std::strlen(suffix) > VORN_PATH_LIMIT) return vorn::fail(VORN_ERR_LONG_FILENAME);
    if (name_case == VORN_NAMES_LOWER && length > std::size_t(path_length) + 1)
        lower_ascii(name + path_length + 1);
    std::strcat(name, suffix);
    return vorn_canonicalize_filename(name);
}

}  // namespace

namespace vorn {

bool safe_component(const char *name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

char *bound_path(const char *path, int room, int *length) {
    if (std::strlen(path) > VORN_PATH_LIMIT) return fail_null<char>(VORN_ERR_LONG_FILENAME);
    char canonical[VORN_PATH_LIMIT + 4];
    std::strcpy(canonical, path);
    if (vorn_canonicalize_filename(canonical) < 0) return nullptr;
    const int n = int(std::strlen(canonical));
    if (n + room > VORN_PATH_LIMIT) return fail_null<char>(VORN_ERR_LONG_FILENAME);
    char *copy = static_cast<char *>(std::malloc(std::size_t(n) + 1));
    if (copy == nullptr) return fail_null<char>(VORN_ERR_NO_MEMORY);
    std::memcpy(copy, canonical, std::size_t(n) + 1);
    *length = n;
    return copy;
}

}  // namespace vorn

int vorn_canonicalize_filename(char *name) {
    std::string full = name;
    if (name[0] != '/') {
        char cwd[VORN_PATH_LIMIT + 1];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return vorn::fail(VORN_ERR_NO_CWD);
        if (std::strlen(cwd) + full.size() + 1 > VORN_PATH_LIMIT)
            return vorn::fail(VORN_ERR_LONG_FILENAME);
        full = std::string(cwd) + "/" + full;
    }
    // Canonicalising never lengthens a name, so it fits where full did; a
    // relative name was checked above against the 1025-byte buffer.
    std::string canonical = canonical_form(full);
    std::memcpy(name, canonical.c_str(), canonical.size() + 1);
    return 0;
}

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
