// Book file reader.  Plain files only so far; vpack and EPWING reading come
// with the compressed formats.
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int vorn_read_all(int descriptor, void *buffer, int count) {
    if (count <= 0) return count;
    char *out = static_cast<char *>(buffer);
    int done = 0;
    while (done < count) {
        ssize_t n = ::read(descriptor, out + done, std::size_t(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += int(n);
    }
    return done;
}

int vorn_zopen(BookFile *file, const char *name) {
    int fd = ::open(name, O_RDONLY);
    if (fd < 0) return -1;
    file->kind = VORN_KIND_PLAIN;
    return fd;
}

int vorn_zopen2(BookFile *file, const char *name) { return vorn_zopen(file, name); }

int vorn_zread(BookFile *file, int descriptor, void *buffer, int count) {
    if (file->kind != VORN_KIND_PLAIN) return -1;
    return vorn_read_all(descriptor, buffer, count);
}

int vorn_zlseek(BookFile *, int descriptor, int offset, int origin) {
    return int(::lseek(descriptor, offset, origin));
}

void vorn_zclose(BookFile *, int descriptor) { ::close(descriptor); }

void vorn_zclear(void) {}
