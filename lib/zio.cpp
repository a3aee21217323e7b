// Book file reader: opens, positions and reads book data files whether they
// are stored plain, in vpack slices or EPWING-compressed, through a slice
// cache of the calling thread's.  The vpack layout itself lives in vpack_format;
// the EPWING coding in epwing_zio.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "byte_reader.h"
#include "internal.h"
#include "reader.h"
#include "slice_cache.h"
#include "vpack_format.h"

namespace vorn {

namespace {

// Stored (compressed) slices are read into the work buffer before expansion.  When the
// slice after the last one loaded is wanted (sequential reading), up to
// stored_window bytes from its start are read at once, so that the next
// slices are mostly here already and cost no read each.
constexpr int stored_window = 64 * 1024;
struct StoredBytes {
    int descriptor = -1;  // -1: nothing held
    int64_t offset = 0;   // file offset of work_buffer[0]
    int length = 0;
    int last_descriptor = -1;
    int64_t last_slice = -1;  // the slice loaded last
};

// A window of slice index entries of one vpack file, so that sequential
// reading fetches a slice with one read, not two.  Keyed and emptied like
// the slice cache.
struct IndexWindow {
    static constexpr int entries = 256;
    int descriptor = -1;
    int64_t first = 0;  // index of the first entry held
    int count = 0;      // entries held
    unsigned char bytes[(entries + 1) * 4];
};

// The reader's state, in one place: the slice cache, the stored bytes of
// slices read ahead, the one decompressor (allocated once and used for
// every slice) and the window of index entries.  Each thread has its own,
// so that books read on different threads never share a buffer; vorn_zclear
// frees the calling thread's, and a thread's is freed when it ends.  The
// other units reach the cache only through slice_cache.h.
struct ReaderState {
    SliceCache cache;
    unsigned char *work_buffer = nullptr;
    StoredBytes stored;
    vpack::SliceExpander *expander = nullptr;
    IndexWindow window;
    // close_count as this state last saw it: a descriptor closed since, on
    // any thread, may have come back with another file.
    unsigned closes_seen = 0;

    // Forgets what is held under every descriptor.
    void forget() {
        cache.descriptor = -1;
        window.descriptor = -1;
        stored = StoredBytes{};
    }
    // Frees the buffers and the decompressor.
    void release() {
        std::free(cache.buffer);
        std::free(work_buffer);
        delete expander;
        cache = SliceCache{};
        forget();
        work_buffer = nullptr;
        expander = nullptr;
    }
};

// Descriptors closed by the reader on any thread.  A state keyed by a
// descriptor number forgets everything when the count has moved, so a
// number reused for another file (a book cleared on one thread, a file
// opened on another) never finds the old file's bytes.
std::atomic<unsigned> close_count{0};

// A thread's state frees its buffers when the thread ends, through a key
// whose destructor runs then (a thread-local object with a destructor would
// need memory to register it, and could fail).  The main thread's stay
// until exit, as one process-wide cache would.
pthread_key_t release_key;
pthread_once_t release_key_once = PTHREAD_ONCE_INIT;
bool release_key_made = false;

void release_at_thread_end(void *state) { static_cast<ReaderState *>(state)->release(); }

ReaderState &reader() {
    thread_local ReaderState state;
    return state;
}

// Has the calling thread's buffers freed when it ends.
void release_when_thread_ends(ReaderState &r) {
    pthread_once(&release_key_once,
                 [] { release_key_made = pthread_key_create(&release_key, release_at_thread_end) == 0; });
    if (release_key_made && pthread_getspecific(release_key) == nullptr) pthread_setspecific(release_key, &r);
}

// The calling thread's state, emptied if descriptors were closed since it
// last looked.
ReaderState &current_reader() {
    ReaderState &r = reader();
    const unsigned closes = close_count.load(std::memory_order_acquire);
    if (r.closes_seen != closes) {
        r.forget();
        r.closes_seen = closes;
    }
    return r;
}

// Entries i and i + 1 of the file's slice index; false when they are not in
// the file.
bool slice_bounds(const BookFile *file, int descriptor, int64_t i, uint32_t *start, uint32_t *end) {
    IndexWindow &window = reader().window;
    const int W = file->entry_width;
    if (window.descriptor != descriptor || i < window.first || i + 1 >= window.first + window.count) {
        window.descriptor = -1;
        const int64_t slices = int64_t(vpack::slice_count(uint64_t(file->data_size), file->slice_bytes));
        int64_t wanted = std::min<int64_t>(IndexWindow::entries, slices - i) + 1;
        if (wanted < 2) wanted = 2;
        int n = read_at(descriptor, window.bytes, int(wanted) * W, vpack::header_size + i * W);
        if (n < 2 * W) return false;
        window.first = i;
        window.count = n / W;
        window.descriptor = descriptor;
    }
    ByteReader entries(window.bytes, std::size_t(window.count) * std::size_t(W));
    entries.seek(std::size_t(i - window.first) * std::size_t(W));
    *start = vpack::read_entry(entries, W);
    *end = vpack::read_entry(entries, W);
    return entries.ok();
}

// Room for a name and the longest suffix a variant adds (".VPK;1").
constexpr std::size_t variant_room = VORN_PATH_LIMIT + 16;

bool ends_with(const char *name, std::size_t length, const char *suffix) {
    std::size_t n = std::strlen(suffix);
    return length >= n && std::memcmp(name + length - n, suffix, n) == 0;
}

// name + ".VPK" in the forms of the name's ending; the extension's case
// follows the last ASCII letter of the name (upper when there is none).
void vpack_variant(const char *name, std::size_t n, char *out) {
    bool lower = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (name[i] >= 'a' && name[i] <= 'z') lower = true;
        if (name[i] >= 'A' && name[i] <= 'Z') lower = false;
    }
    const char *ext = lower ? "vpk" : "VPK";
    std::memcpy(out, name, n);
    out[n] = '\0';
    if (n >= 3 && name[n - 3] == '.') {  // "X.;1" -> "X.VPK;1"
        out[n - 2] = '\0';
        std::strcat(out, ext);
        std::strcat(out, ";1");
    } else if (n >= 2 && name[n - 2] == ';') {  // "X;1" -> "X.VPK;1"
        out[n - 2] = '\0';
        std::strcat(out, ".");
        std::strcat(out, ext);
        std::strcat(out, ";1");
    } else if (n >= 1 && name[n - 1] == '.') {  // "X." -> "X.VPK"
        std::strcat(out, ext);
    } else {  // "X" -> "X.VPK"
        std::strcat(out, ".");
        std::strcat(out, ext);
    }
}

// ".../DATA/HONMON" (with ".", ";1" or ".;1" after it) -> ".../DATA/HONMON2"
// with the same ending; false for any other name.
bool honmon2_variant(const char *name, std::size_t n, char *out) {
    static const char *const bases[] = {"/DATA/HONMON", "/data/honmon"};
    static const char *const endings[] = {"", ".", ";1", ".;1"};
    for (const char *base : bases) {
        for (const char *ending : endings) {
            std::size_t e = std::strlen(ending), b = std::strlen(base);
            if (n < b + e || !ends_with(name, n, ending) ||
                std::memcmp(name + n - e - b, base, b) != 0)
                continue;
            std::memcpy(out, name, n - e);
            out[n - e] = '2';
            std::memcpy(out + n - e + 1, ending, e + 1);
            return true;
        }
    }
    return false;
}

// The name with its ISO 9660 period toggled.
void period_variant(const char *name, std::size_t n, char *out) {
    std::memcpy(out, name, n + 1);
    if (ends_with(name, n, ".;1")) {
        std::memcpy(out + n - 3, ";1", 3);
    } else if (ends_with(name, n, ";1")) {
        std::memcpy(out + n - 2, ".;1", 4);
    } else if (n >= 1 && name[n - 1] == '.') {
        out[n - 1] = '\0';
    } else {
        out[n] = '.';
        out[n + 1] = '\0';
    }
}

int open_vpack(BookFile *file, const char *name) {
    int fd = open_book_file(name);
    if (fd < 0) return -1;
    unsigned char bytes[vpack::header_size];
    vpack::Header h;
    if (vorn_read_all(fd, bytes, vpack::header_size) != vpack::header_size ||
        !vpack::decode_header(bytes, &h) ||
        h.data_size > 0x7FFFFFFFu) {  // sizes are ints here
        ::close(fd);
        return -1;
    }
    file->kind = h.mode;
    file->level = h.level;
    file->slice_bytes = vpack::slice_size(h.level);
    file->data_size = int(h.data_size);
    file->checksum = h.checksum;
    file->source_mtime = h.mtime;
    file->cursor = 0;
    file->entry_width = vpack::entry_width(h.data_size);
    return fd;
}

// Expands the slice holding file->cursor into the cache.
bool load_vpack_slice(BookFile *file, int descriptor) {
    const int S = file->slice_bytes;
    const int W = file->entry_width;
    if (S <= 0 || S > VORN_SLICE_CACHE_SIZE || W < 2 || W > 4) return false;
    const int64_t slice = file->cursor / S;
    unsigned char *into = slice_cache_begin_fill(int(slice * S));
    ReaderState &r = reader();
    StoredBytes &stored = r.stored;

    uint32_t start, end;
    if (!slice_bounds(file, descriptor, slice, &start, &end)) return false;
    const int64_t stored_bytes = vpack::stored_length(start, end, S);
    if (stored_bytes < 0) return false;
    const int M = int(stored_bytes);

    const bool sequential = stored.last_descriptor == descriptor && slice == stored.last_slice + 1;
    stored.last_descriptor = descriptor;
    stored.last_slice = slice;
    if (stored.descriptor != descriptor || start < stored.offset ||
        int64_t(start) + M > stored.offset + stored.length) {
        stored.descriptor = -1;
        int n = read_at(descriptor, r.work_buffer, sequential ? stored_window : M, start);
        if (n < M) return false;
        stored.descriptor = descriptor;
        stored.offset = start;
        stored.length = n;
    }
    // A raw slice (M == S) is copied, any other expanded.
    if (r.expander == nullptr || r.expander->expand(r.work_buffer + (start - stored.offset), M, into, S) != 0)
        return false;
    slice_cache_commit(descriptor);
    return true;
}

int read_vpack(BookFile *file, int descriptor, unsigned char *out, int count) {
    if (!slice_cache_ready()) return -1;
    int done = 0;
    while (done < count && file->cursor < file->data_size) {
        if (!slice_cache_holds(descriptor, file->cursor, file->slice_bytes) &&
            !load_vpack_slice(file, descriptor))
            return -1;
        done += slice_cache_copy(file, file->slice_bytes, out + done, count - done);
    }
    return done;
}

}  // namespace

const SliceCache &slice_cache() { return reader().cache; }

unsigned char *slice_cache_begin_fill(int start) {
    SliceCache &cache = reader().cache;
    cache.descriptor = -1;
    cache.start = start;
    return cache.buffer;
}

void slice_cache_commit(int descriptor) { reader().cache.descriptor = descriptor; }

bool slice_cache_ready() {
    ReaderState &r = current_reader();
    if (r.cache.buffer != nullptr) return true;
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(VORN_SLICE_CACHE_SIZE));
    unsigned char *work = static_cast<unsigned char *>(std::malloc(stored_window));
    auto *z = new (std::nothrow) vpack::SliceExpander;
    if (buffer == nullptr || work == nullptr || z == nullptr || !z->ok()) {
        std::free(buffer);
        std::free(work);
        delete z;
        return false;
    }
    r.cache.buffer = buffer;
    r.cache.descriptor = -1;
    r.work_buffer = work;
    r.expander = z;
    release_when_thread_ends(r);
    return true;
}

namespace {

// Reads until count bytes have come, the file ends or an error occurs, and
// repeats a call interrupted by a signal.  offset < 0 reads from the
// descriptor's own position.
int read_fully(int descriptor, char *out, int count, int64_t offset) {
    int done = 0;
    while (done < count) {
        const std::size_t want = std::size_t(count - done);
        ssize_t n = offset < 0 ? ::read(descriptor, out + done, want)
                               : ::pread(descriptor, out + done, want, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += int(n);
    }
    return done;
}

}  // namespace

int read_at(int descriptor, void *buffer, int count, int64_t offset) {
    if (count <= 0) return count;
    if (offset < 0) return -1;
    return read_fully(descriptor, static_cast<char *>(buffer), count, offset);
}

int open_book_file(const char *name) {
    // Not blocking: a FIFO would wait in open() for a writer.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (error == 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace vorn

using namespace vorn;

int vorn_read_all(int descriptor, void *buffer, int count) {
    if (count <= 0) return count;
    return read_fully(descriptor, static_cast<char *>(buffer), count, -1);
}

int vorn_zopen(BookFile *file, const char *name) {
    int fd = open_book_file(name);
    if (fd >= 0) {
        file->kind = VORN_KIND_PLAIN;
        return fd;
    }
    std::size_t n = std::strlen(name);
    if (n == 0 || n > VORN_PATH_LIMIT) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char variant[variant_room];

    vpack_variant(name, n, variant);
    fd = open_vpack(file, variant);
    if (fd >= 0) return fd;

    if (honmon2_variant(name, n, variant)) {
        fd = epwing_open(file, variant);
        if (fd >= 0) return fd;
        if (errno == ENOMEM) return -1;  // the file is there: no other name is tried
    }

    period_variant(name, n, variant);
    fd = open_book_file(variant);
    if (fd >= 0) {
        file->kind = VORN_KIND_PLAIN;
        return fd;
    }
    return -1;
}

int vorn_zopen2(BookFile *file, const char *name) {
    std::size_t n = std::strlen(name);
    if (ends_with(name, n, ".VPK") || ends_with(name, n, ".vpk") ||
        ends_with(name, n, ".VPK;1") || ends_with(name, n, ".vpk;1"))
        return open_vpack(file, name);
    static const char *const honmon2[] = {
        "/DATA/HONMON2", "/DATA/HONMON2.", "/DATA/HONMON2;1", "/DATA/HONMON2.;1",
        "/data/honmon2", "/data/honmon2.", "/data/honmon2;1", "/data/honmon2.;1"};
    for (const char *suffix : honmon2)
        if (ends_with(name, n, suffix)) return epwing_open(file, name);

    int fd = open_book_file(name);
    if (fd < 0) return -1;
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || size > 0x7FFFFFFF || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    file->kind = VORN_KIND_PLAIN;
    file->slice_bytes = VORN_PAGE_SIZE;
    file->data_size = int(size);
    return fd;
}

namespace {

int read_any_kind(BookFile *file, int descriptor, void *buffer, int count) {
    switch (file->kind) {
    case VORN_KIND_PLAIN:
        return vorn_read_all(descriptor, buffer, count);
    case VORN_KIND_VPACK:
        return read_vpack(file, descriptor, static_cast<unsigned char *>(buffer), count);
    case VORN_KIND_EPWING:
        return epwing_read(file, descriptor, buffer, count);
    default:
        return -1;
    }
}

}  // namespace

int vorn_zread(BookFile *file, int descriptor, void *buffer, int count) {
    // A failure that no system call reported is damaged data (a slice or
    // page that does not decode, a file cut short): EIO, so that a caller
    // printing strerror never prints "Success".
    const int before = errno;
    errno = 0;
    const int n = read_any_kind(file, descriptor, buffer, count);
    if (n < 0 && errno == 0) errno = EIO;
    if (n >= 0) errno = before;
    return n;
}

int vorn_zlseek(BookFile *file, int descriptor, int offset, int origin) {
    if (file->kind == VORN_KIND_PLAIN) {
        off_t at = ::lseek(descriptor, offset, origin);
        if (at > 0x7FFFFFFF) {  // not representable in the int result
            errno = EOVERFLOW;
            return -1;
        }
        return int(at);
    }
    int64_t at;
    switch (origin) {
    case SEEK_SET: at = offset; break;
    case SEEK_CUR: at = int64_t(file->cursor) + offset; break;
    case SEEK_END: at = int64_t(file->data_size) + offset; break;
    default:
        errno = EINVAL;
        return -1;
    }
    if (at < 0) at = 0;
    if (at > file->data_size) at = file->data_size;
    file->cursor = int(at);
    return file->cursor;
}

void vorn_zclose(BookFile *file, int descriptor) {
    // The descriptor number may come back with another file: forget its
    // slice here, and make every other thread's reader forget what it
    // holds under a descriptor before it looks again.
    ReaderState &r = reader();
    if (r.cache.descriptor == descriptor) r.cache.descriptor = -1;
    if (r.window.descriptor == descriptor) r.window.descriptor = -1;
    if (r.stored.descriptor == descriptor) r.stored = StoredBytes{};
    if (file->kind == VORN_KIND_EPWING) epwing_release(file);
    // Counted before the number is free again: whoever gets it back from
    // open() finds the count already moved.
    close_count.fetch_add(1, std::memory_order_acq_rel);
    ::close(descriptor);
}

void vorn_zclear(void) { reader().release(); }

int vorn_vunpack1_slice(void *out, int out_size, const void *in, int in_size) {
    if (out == nullptr || in == nullptr || out_size <= 0 || in_size <= 0) return -1;
    vpack::SliceExpander z;
    return z.inflate(in, std::size_t(in_size), out, std::size_t(out_size));
}
