// The uncompressor (with its checksum test), the lister and the copier.
//
// The uncompressor and the lister read through the library's book file
// reader, which takes plain, vpack and EPWING-compressed files alike; the
// copier copies a catalogue byte for byte.  For a vpack file the
// uncompressor reads whole batches of slices itself and expands them on
// several threads, with the reader's checks; a batch that fails them is
// read again through the reader, which reports the failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

namespace vp = vorn::vpack;

// Reads all of count bytes at offset; false on an error or an early end.
bool pread_all(int fd, unsigned char *buffer, std::size_t count, uint64_t offset) {
    while (count > 0) {
        ssize_t n = ::pread(fd, buffer, count, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        count -= std::size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Expands the slices of a batch of a vpack file on several threads (the
// calling one among them), each with its own decompressor, made once.
class BatchExpander {
public:
    explicit BatchExpander(int threads) {
        for (int i = 1; i < threads; ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (...) {
                break;  // fewer helpers
            }
        }
    }
    ~BatchExpander() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : helpers_) t.join();
    }
    BatchExpander(const BatchExpander &) = delete;
    BatchExpander &operator=(const BatchExpander &) = delete;

    // Slice j of count is stored at stored + ends[j] .. stored + ends[j + 1]
    // and expands to out + j * S.  False when a slice is not a valid stored
    // slice of S bytes.
    bool expand(const unsigned char *stored, const uint32_t *ends, uint64_t count, int S, unsigned char *out) {
        {
            std::lock_guard lock(mutex_);
            job_ = {stored, ends, count, S, out};
            next_ = 0;
            failed_ = false;
            active_ = int(helpers_.size());
            ++generation_;
        }
        wake_.notify_all();
        work(own_);
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return active_ == 0; });
        return !failed_;
    }

private:
    struct Job {
        const unsigned char *stored = nullptr;
        const uint32_t *ends = nullptr;
        uint64_t count = 0;
        int S = 0;
        unsigned char *out = nullptr;
    };

    void work(vp::SliceExpander &expander) {
        constexpr uint64_t chunk = 4;
        for (;;) {
            uint64_t first = next_.fetch_add(chunk);
            if (first >= job_.count) return;
            for (uint64_t j = first; j < std::min(first + chunk, job_.count); ++j) {
                const int M = int(job_.ends[j + 1] - job_.ends[j]);
                if (!expander.ok() ||
                    expander.expand(job_.stored + job_.ends[j], M, job_.out + j * uint64_t(job_.S), job_.S) != 0)
                    failed_ = true;
            }
        }
    }

    void help() {
        vp::SliceExpander expander;
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            lock.unlock();
            work(expander);
            lock.lock();
            if (--active_ == 0) finished_.notify_one();
        }
    }

    vp::SliceExpander own_;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    Job job_;
    std::atomic<uint64_t> next_{0};
    std::atomic<bool> failed_{false};
    int active_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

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

    // A batch of a vpack file in one go: its index entries and its stored
    // slices (back to back) in one read each, the slices expanded on
    // several threads.  The checks are the reader's; false says only that
    // something went wrong, and the batch is then read again through the
    // reader, which names the failure.
    std::unique_ptr<BatchExpander> expander;
    std::vector<unsigned char> stored, entries;
    std::vector<uint32_t> ends;
    const int W = file.entry_width;
    const bool fast = vpack && (W >= 2 && W <= 4) && file.slice_bytes == int(S);
    if (fast) {
        try {
            expander = std::make_unique<BatchExpander>(std::max(1, settings.threads));
            stored.resize(batch_bytes);
            entries.resize((per_batch + 1) * uint64_t(W));
            ends.resize(per_batch + 1);
        } catch (...) {
            expander.reset();  // through the reader alone
        }
    }
    auto read_vpack_batch = [&](unsigned char *at, uint64_t count) {
        const uint64_t first = position / S;
        const int index_bytes = int((count + 1) * uint64_t(W));
        if (!pread_all(in, entries.data(), std::size_t(index_bytes), vp::header_size + first * uint64_t(W)))
            return false;
        const uint32_t base = vp::decode_entry(entries.data(), W);
        ends[0] = 0;
        for (uint64_t j = 1; j <= count; ++j) {
            const uint64_t e = vp::decode_entry(entries.data() + j * uint64_t(W), W);
            const uint64_t begin = uint64_t(base) + ends[j - 1];
            if (e <= begin || e - begin > S) return false;  // backwards, empty or too long
            ends[j] = uint32_t(e - base);
        }
        const std::size_t span = ends[count];  // at most count * S
        if (!pread_all(in, stored.data(), span, base)) return false;
        if (!expander->expand(stored.data(), ends.data(), count, int(S), at)) return false;
        position += std::min(count * S, size - position);
        return true;
    };

    // Reads the next count slices into at.  In one go, false says only
    // that something went wrong; one by one, false comes after the message
    // of the slice that failed.
    auto read_slices = [&](unsigned char *at, uint64_t count, bool one_by_one) {
        if (!one_by_one && expander) return read_vpack_batch(at, count);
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
    switch (decide_on_output(output)) {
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
