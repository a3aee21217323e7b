// The uncompressor (with its checksum test), the lister and the copier.
//
// The uncompressor and the lister read through the library's book file
// reader, which takes plain, vpack and EPWING-compressed files alike; the
// copier copies a catalogue byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <new>
#include <string>

#include "vorn.h"
#include "vpack.h"
#include "vpack_format.h"

namespace vpack_tool {
namespace {

// Bytes read per call of the reader: a power of two slices of every size
// (2048 to 16384 bytes) that divides 1024, so every progress mark falls on
// the end of a batch.
constexpr std::size_t batch_bytes = std::size_t(1) << 20;
constexpr uint64_t progress_every = 1024;

}  // namespace

Result uncompress_file(const std::string &output, const Candidates &candidates) {
    std::string input;
    struct stat status;
    if (choose_input(candidates, &input, &status) < 0) return no_input;
    if (!announce_file("uncompress", input, output)) return done;

    std::unique_ptr<unsigned char[]> buffers[2] = {
        std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[batch_bytes]),
        std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[batch_bytes])};
    if (!buffers[0] || !buffers[1]) {
        std::fprintf(stderr, "%s: memory exhausted\n", settings.program_name);
        return fail_file();
    }
    OpenedFile opened;
    switch (open_input_and_output(input, output, &opened)) {
    case Decision::skip: return done;
    case Decision::fail: return fail_file();
    case Decision::proceed: break;
    }
    BookFile &file = opened.file;
    const int in = opened.in, out = opened.out;
    auto fail = [&]() { return opened.fail(); };

    const uint64_t size = uint64_t(std::max(file.data_size, 0));
    const uint64_t S = uint64_t(file.slice_bytes > 0 && file.slice_bytes <= VORN_SLICE_CACHE_SIZE
                                    ? file.slice_bytes
                                    : VORN_PAGE_SIZE);
    const uint64_t K = (size + S - 1) / S;
    const bool vpack = file.kind == VORN_KIND_VPACK;
    const uint64_t per_batch = std::max<uint64_t>(1, batch_bytes / S);
    uint32_t checksum = 1;  // Adler-32 of the bytes settled so far
    uint64_t position = 0;

    // Reads the next count slices into at.  In one go, false says only
    // that something went wrong; one by one, false comes after the message
    // of the slice that failed.
    auto read_slices = [&](unsigned char *at, uint64_t count, bool one_by_one) {
        if (!one_by_one) {
            uint64_t want = std::min(count * S, size - position);
            int got = vorn_zlseek(&file, in, int(position), SEEK_SET) < 0
                          ? -1
                          : vorn_zread(&file, in, at, int(want));
            if (got < 0 || uint64_t(got) != want) return false;  // retried one by one
            position += uint64_t(got);
            return true;
        }
        uint64_t done = 0;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t pos = position + done;
            if (vorn_zlseek(&file, in, int(pos), SEEK_SET) < 0) {
                report_system("cannot seek the file", errno, input);
                return false;
            }
            int n = vorn_zread(&file, in, at + done, int(S));
            if (n <= 0 || (uint64_t(n) < S && pos + uint64_t(n) != size)) {
                std::fprintf(stderr, "%s: unexpected EOF: %s\n", settings.program_name, input.c_str());
                return false;
            }
            done += uint64_t(n);
        }
        position += done;
        return true;
    };

    // The checksum and the write of one batch run beside the reading of the
    // next; the main thread settles each batch, in order, before it reports
    // anything that follows it, and before it starts the next: the batch
    // goes on from the checksum of all before it.
    struct Written {
        bool ok;
        int error;
        uint32_t sum;  // the checksum up to the end of the batch
    };
    auto write_batch = [&](const unsigned char *bytes, uint64_t length, uint32_t sum) {
        Written w{true, 0, sum};
        if (vpack) w.sum = vorn::vpack::adler32(sum, bytes, std::size_t(length));
        if (!settings.test && !write_all(out, bytes, std::size_t(length))) {
            w.ok = false;
            w.error = errno;
        }
        return w;
    };
    std::future<Written> pending;
    uint64_t pending_end = 0, pending_position = 0;
    auto settle = [&]() {
        if (!pending.valid()) return true;
        Written w = pending.get();
        if (!w.ok) {
            report_system("cannot write to the file", w.error, output);
            return false;
        }
        checksum = w.sum;
        if (!settings.quiet && pending_end % progress_every == 0)
            print_progress(pending_end, K, pending_position, size);
        return true;
    };
    auto fail_settled = [&]() {
        if (pending.valid()) pending.wait();
        return fail();
    };

    for (uint64_t first = 0, turn = 0; first < K; first += per_batch, turn ^= 1) {
        const uint64_t count = std::min(per_batch, K - first);
        unsigned char *at = buffers[turn].get();
        const uint64_t before = position;
        if (read_slices(at, count, false)) {
            if (!settle()) return fail_settled();
            try {
                pending = std::async(std::launch::async, write_batch, at, position - before, checksum);
            } catch (...) {
                pending = std::async(std::launch::deferred, write_batch, at, position - before, checksum);  // no thread
            }
            pending_end = first + count;
            pending_position = position;
            continue;
        }
        // Redo the batch a slice at a time, writing what was good first.
        if (!settle()) return fail_settled();
        position = before;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t start = position;
            if (!read_slices(at, 1, true)) return fail();
            Written w = write_batch(at, position - start, checksum);
            pending_end = first + i + 1;
            pending_position = position;
            pending = std::async(std::launch::deferred, [w] { return w; });
            if (!settle()) return fail();
        }
    }
    if (!settle()) return fail_settled();

    if (!settings.quiet) {
        std::printf("completed (%lu / %lu bytes)\n", (unsigned long)size, (unsigned long)size);
        std::printf("%lu -> %lu bytes\n\n", (unsigned long)status.st_size, (unsigned long)position);
        std::fflush(stdout);
    }
    if (vpack && checksum != file.checksum) {
        // The output is not what was compressed: it goes, the input stays.
        opened.fail_quietly();
        std::fprintf(stderr, "%s: CRC error: %s\n", settings.program_name, output.c_str());
        return fail_file();
    }

    vorn_zclose(&file, in);
    if (!settings.test && !finish_output(out, output, !settings.keep)) return fail_file();
    if (!settings.test) {
        if (!remove_input(input)) return fail_file();
        copy_times(output, status);
    }
    return done;
}

Result list_file(const Candidates &candidates) {
    std::string input;
    struct stat status;
    if (choose_input(candidates, &input, &status) < 0) return no_input;
    std::printf("==> %s <==\n", input.c_str());
    std::fflush(stdout);

    BookFile file{};
    errno = 0;
    int in = vorn_zopen2(&file, input.c_str());
    if (in < 0) {
        report_system("cannot open the file", errno != 0 ? errno : EINVAL, input);
        return fail_file();
    }
    vorn_zclose(&file, in);

    const unsigned long on_disk = (unsigned long)status.st_size;
    if (file.kind == VORN_KIND_PLAIN) {
        std::printf("%lu bytes (not compressed)\n", on_disk);
    } else {
        const unsigned long original = (unsigned long)std::max(file.data_size, 0);
        std::printf("%lu -> %lu bytes ", original, on_disk);
        if (original == 0)
            std::printf("(empty original file, ");
        else
            std::printf("(%4.1f%%, ", double(on_disk) * 100.0 / double(original));
        if (file.kind == VORN_KIND_VPACK)
            std::printf("vpack level %d compression)\n", file.level);
        else
            std::printf("EPWING compression)\n");
    }
    std::printf("\n");
    std::fflush(stdout);
    return done;
}

Result copy_file(const std::string &output, const std::string &input) {
    struct stat status;
    if (::stat(input.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "%s: not such file: %s\n", settings.program_name, input.c_str());
        return no_input;
    }
    if (!announce_file("copy", input, output)) return done;
    if (settings.test) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return done;
    }
    switch (decide_overwrite(output)) {
    case Decision::skip: return done;
    case Decision::fail: return fail_file();
    case Decision::proceed: break;
    }

    int in = ::open(input.c_str(), O_RDONLY);
    if (in < 0) {
        report_system("cannot open the file", errno, input);
        return fail_file();
    }
    int out = create_output(output);
    auto fail = [&]() {
        ::close(in);
        abandon_output(out);
        return fail_file();
    };
    if (out < 0) return fail();

    constexpr uint64_t block = VORN_PAGE_SIZE;
    const uint64_t size = uint64_t(status.st_size);
    const uint64_t blocks = (size + block - 1) / block;
    unsigned char buffer[block];
    uint64_t position = 0;
    for (uint64_t i = 0; i < blocks; ++i) {
        int n = vorn_read_all(in, buffer, int(block));
        if (n < 0) {
            report_system("cannot read from the file", errno, input);
            return fail();
        }
        if (n == 0 || (uint64_t(n) < block && position + uint64_t(n) != size)) {
            std::fprintf(stderr, "%s: unexpected EOF: %s\n", settings.program_name, input.c_str());
            return fail();
        }
        if (!write_all(out, buffer, std::size_t(n))) {
            report_system("cannot write to the file", errno, output);
            return fail();
        }
        position += uint64_t(n);
        if (!settings.quiet && (i + 1) % progress_every == 0) print_progress(i + 1, blocks, position, size);
    }
    if (!settings.quiet) {
        std::printf("completed (%lu / %lu bytes)\n\n", (unsigned long)position, (unsigned long)position);
        std::fflush(stdout);
    }
    ::close(in);
    if (!finish_output(out, output, !settings.keep)) return fail_file();
    if (!remove_input(input)) return fail_file();
    copy_times(output, status);
    return done;
}

}  // namespace vpack_tool
