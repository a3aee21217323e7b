// The compressor: one book data file in, one vpack file out.
//
// The input is read through the library's book file reader, so a plain
// file and an EPWING-compressed file are both taken as their uncompressed
// contents.  Slices are independent, so they are deflated by a small pool
// of threads over a bounded window of slices; the main thread alone reads
// (the library serves one thread), checksums and writes the slices in
// order, so the output file and every line printed are what a one-thread
// run gives.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

namespace vp = vorn::vpack;

// Slices waiting for, or done with, compression.  Slice i lives in slot
// i % window.  The main thread fills slots (published), workers claim them
// in order (claimed) and record the stored length; the main thread writes
// them in order and frees the slots.
struct SliceWindow {
    int S = 0;
    uint64_t window = 0;  // slots
    std::unique_ptr<unsigned char[]> input;   // window * S
    std::unique_ptr<unsigned char[]> stored;  // window * S
    std::unique_ptr<int[]> length;            // per slot: stored length, -1 failed, -2 pending

    std::mutex mutex;
    std::condition_variable work;  // workers: slices published or stop
    std::condition_variable ready;  // main thread: a slice finished
    uint64_t published = 0;
    uint64_t claimed = 0;
    bool stop = false;

    unsigned char *slice_in(uint64_t i) { return input.get() + (i % window) * uint64_t(S); }
    unsigned char *slice_out(uint64_t i) { return stored.get() + (i % window) * uint64_t(S); }
    int &slice_length(uint64_t i) { return length[i % window]; }

    bool allocate(int slice, uint64_t slots) {
        S = slice;
        window = slots;
        input.reset(new (std::nothrow) unsigned char[window * uint64_t(S)]);
        stored.reset(new (std::nothrow) unsigned char[window * uint64_t(S)]);
        length.reset(new (std::nothrow) int[window]);
        return input && stored && length;
    }

    // Compresses slices [first, first + count) with the given compressor.
    void compress(vp::SliceCompressor &compressor, uint64_t first, uint64_t count) {
        int m[64];
        for (uint64_t done = 0; done < count;) {
            uint64_t n = std::min<uint64_t>(64, count - done);
            for (uint64_t k = 0; k < n; ++k) {
                uint64_t i = first + done + k;
                m[k] = compressor.ok() ? compressor.compress(slice_in(i), S, slice_out(i)) : -1;
            }
            {
                std::lock_guard lock(mutex);
                for (uint64_t k = 0; k < n; ++k) slice_length(first + done + k) = m[k];
            }
            done += n;
        }
        ready.notify_one();
    }

    void worker() {
        vp::SliceCompressor compressor;
        const uint64_t chunk = std::max<uint64_t>(1, uint64_t(16384 / S));
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stop || claimed < published; });
            if (stop) return;
            uint64_t first = claimed;
            uint64_t count = std::min(chunk, published - claimed);
            claimed += count;
            lock.unlock();
            compress(compressor, first, count);
            lock.lock();
        }
    }
};

// Starts and stops the workers around one file.
struct Pool {
    SliceWindow &slices;
    std::vector<std::thread> threads;

    Pool(SliceWindow &w, int workers) : slices(w) {
        for (int i = 0; i < workers; ++i) {
            try {
                threads.emplace_back([this] { slices.worker(); });
            } catch (...) {
                break;  // fewer workers; the main thread compresses too
            }
        }
    }
    ~Pool() {
        {
            std::lock_guard lock(slices.mutex);
            slices.stop = true;
        }
        slices.work.notify_all();
        for (std::thread &t : threads) t.join();
    }
};

// Output bytes gathered for fewer, larger writes.
struct OutputBuffer {
    int fd = -1;
    std::vector<unsigned char> bytes;
    bool append(const unsigned char *p, std::size_t n) {
        bytes.insert(bytes.end(), p, p + n);
        return bytes.size() < (1u << 20) || flush();
    }
    bool flush() {
        bool ok = bytes.empty() || write_all(fd, bytes.data(), bytes.size());
        bytes.clear();
        return ok;
    }
};

// Index entries gathered and written in pieces at their place in the file.
struct IndexBuffer {
    int fd = -1;
    int W = 2;
    uint64_t first = 0;  // number of the first entry held
    std::vector<unsigned char> bytes;
    bool add(uint64_t entry, uint32_t value) {
        if (entry != first + bytes.size() / std::size_t(W)) return false;
        std::size_t at = bytes.size();
        bytes.resize(at + std::size_t(W));
        vp::encode_entry(value, W, bytes.data() + at);
        return bytes.size() < 65536 || flush();
    }
    bool flush() {
        if (bytes.empty()) return true;
        bool ok = pwrite_all(fd, bytes.data(), bytes.size(), vp::header_size + (long long)(first * uint64_t(W)));
        first += bytes.size() / std::size_t(W);
        bytes.clear();
        return ok;
    }
};

}  // namespace

Result compress_file(const std::string &output, const Candidates &candidates) {
    std::string input;
    struct stat status;
    if (choose_input(candidates, &input, &status) < 0) return no_input;
    if (!announce_file("compress", input, output)) return done;

    const int level = settings.level;
    const int S = vp::slice_size(level);
    const int threads = std::max(1, settings.threads);
    // About 4 MiB of input in flight, and enough slices to keep every thread busy.
    const uint64_t window = std::max<uint64_t>(uint64_t(16 * threads), uint64_t((4 << 20) / S));
    SliceWindow slices;
    if (!slices.allocate(S, window)) {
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
    if (file.data_size < 0) {
        report_system("cannot read from the file", EOVERFLOW, input);
        return fail();
    }

    const uint64_t N = uint64_t(file.data_size);
    const uint64_t K = vp::slice_count(N, S);
    const int W = vp::entry_width(N);
    const uint64_t data_start = vp::data_offset(N, level);

    // Reserve the header and the index.
    if (!settings.test) {
        std::vector<unsigned char> zeros(std::size_t(S), 0);
        for (uint64_t left = data_start; left > 0;) {
            std::size_t piece = std::size_t(std::min<uint64_t>(left, uint64_t(S)));
            if (!write_all(out, zeros.data(), piece)) {
                std::fprintf(stderr, "%s: cannot write to the file: %s\n", settings.program_name, output.c_str());
                return fail();
            }
            left -= piece;
        }
    }

    OutputBuffer data{out, {}};
    IndexBuffer index{out, W, 0, {}};
    data.bytes.reserve(std::size_t(1u << 20) + std::size_t(S));
    const uint64_t progress_every = uint64_t(1024 >> level);
    uint32_t checksum = 1;  // Adler-32 of the real bytes read so far, in order
    uint64_t position = 0;  // input position of the next slice to write
    uint64_t total = data_start;
    uint64_t next_read = 0;  // next slice to read
    uint64_t next_write = 0;  // next slice to write
    bool read_failed = false;
    enum class ReadError { none, seek, read, eof } read_error = ReadError::none;
    int read_errno = 0;

    // Reads whole slices [next_read, next_read + count) into the window,
    // checking each as the reader delivers it.  Stops at the first bad one.
    auto read_slices = [&](uint64_t count) {
        uint64_t begin = next_read * uint64_t(S);
        uint64_t want = std::min<uint64_t>(count * uint64_t(S), N - begin);
        unsigned char *at = slices.slice_in(next_read);
        int got = -1;
        if (vorn_zlseek(&file, in, int(begin), SEEK_SET) < 0) {
            read_errno = errno;
            read_error = ReadError::seek;
        } else {
            got = vorn_zread(&file, in, at, int(want));
        }
        uint64_t good = count;
        if (got < 0 || uint64_t(got) != want) {
            // Something went wrong inside the batch: redo it a slice at a
            // time to report the very slice the reader failed on.
            read_error = ReadError::none;
            good = 0;
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t pos = begin + i * uint64_t(S);
                unsigned char *slice = at + i * uint64_t(S);
                if (vorn_zlseek(&file, in, int(pos), SEEK_SET) < 0) {
                    read_errno = errno;
                    read_error = ReadError::seek;
                    break;
                }
                int n = vorn_zread(&file, in, slice, S);
                if (n < 0) {
                    read_errno = errno;
                    read_error = ReadError::read;
                    break;
                }
                if (n == 0 || (n < S && pos + uint64_t(n) != N)) {
                    read_error = ReadError::eof;
                    break;
                }
                ++good;
            }
        }
        // The checksum takes the real bytes, in order; then the last slice
        // is padded with zeros.
        uint64_t real = std::min<uint64_t>(good * uint64_t(S), N - begin);
        checksum = vp::adler32(checksum, at, std::size_t(real));
        if (good > 0 && real < good * uint64_t(S))
            std::memset(at + real, 0, std::size_t(good * uint64_t(S) - real));
        {
            std::lock_guard lock(slices.mutex);
            for (uint64_t i = next_read; i < next_read + good; ++i) slices.slice_length(i) = -2;
            next_read += good;
            slices.published = next_read;
        }
        slices.work.notify_all();
        if (good < count) read_failed = true;
    };

    vp::SliceCompressor main_compressor;
    bool ok = true;
    {
        // The workers compress (one thread: one worker) and the main thread,
        // mostly waiting, reads and writes beside them; when no worker could
        // be started it does everything.
        Pool pool(slices, threads);
        const uint64_t batch_limit = std::max<uint64_t>(1, uint64_t(1 << 20) / uint64_t(S));
        while (next_write < K && ok) {
            bool progressed = false;
            // Fill free slots, never across the end of the ring.
            if (!read_failed && next_read < K && next_read - next_write < window) {
                uint64_t free_slots = window - (next_read - next_write);
                uint64_t to_ring_end = window - next_read % window;
                uint64_t count = std::min({free_slots, to_ring_end, K - next_read, batch_limit});
                read_slices(count);
                progressed = true;
            }
            // Write finished slices in order.
            while (next_write < next_read && ok) {
                int m;
                {
                    std::lock_guard lock(slices.mutex);
                    m = slices.slice_length(next_write);
                }
                if (m == -2) break;
                progressed = true;
                if (m < 0) {
                    std::fprintf(stderr, "%s: memory exhausted\n", settings.program_name);
                    ok = false;
                    break;
                }
                // The width comes from N, but raw slices, the header and the
                // index can make the file longer than N: an offset that does
                // not fit would be cut and the file lost.
                if (!vp::entry_fits(total + uint64_t(m), W)) {
                    std::fprintf(stderr, "%s: the compressed file does not fit its slice index: %s\n",
                                 settings.program_name, input.c_str());
                    ok = false;
                    break;
                }
                if (!settings.test) {
                    // The slice starts at the current end of the output.
                    if (next_write == 0 && !index.add(0, uint32_t(total))) {
                        report_system("cannot write to the file", errno, output);
                        ok = false;
                        break;
                    }
                    if (!data.append(slices.slice_out(next_write), std::size_t(m))) {
                        std::fprintf(stderr, "%s: cannot write to the file: %s\n", settings.program_name,
                                     output.c_str());
                        ok = false;
                        break;
                    }
                    if (!index.add(next_write + 1, uint32_t(total + uint64_t(m)))) {
                        report_system("cannot write to the file", errno, output);
                        ok = false;
                        break;
                    }
                }
                position += uint64_t(S);
                total += uint64_t(m);  // the index is counted in data_start
                ++next_write;
                if (!settings.quiet && next_write % progress_every == 0) {
                    if (!settings.test && !data.flush()) {
                        std::fprintf(stderr, "%s: cannot write to the file: %s\n", settings.program_name,
                                     output.c_str());
                        ok = false;
                        break;
                    }
                    print_progress(next_write, K, position, N);
                }
            }
            if (!ok) break;
            if (read_failed && next_write == next_read) break;
            if (progressed) continue;
            // Nothing to read or write: compress when alone, or wait for a
            // worker.
            std::unique_lock lock(slices.mutex);
            if (pool.threads.empty() && slices.claimed < slices.published) {
                uint64_t first = slices.claimed++;
                lock.unlock();
                slices.compress(main_compressor, first, 1);
            } else {
                slices.ready.wait(lock, [&] { return slices.slice_length(next_write) != -2; });
            }
        }
    }
    if (ok && read_failed) {
        if (read_error == ReadError::seek)
            report_system("cannot seek the file", read_errno, input);
        else if (read_error == ReadError::read)
            report_system("cannot read from the file", read_errno, input);
        else
            std::fprintf(stderr, "%s: unexpected EOF: %s\n", settings.program_name, input.c_str());
        ok = false;
    }
    if (!ok) return fail();

    if (!settings.test) {
        if (K == 0 && !index.add(0, 0)) ok = false;  // the single entry of an empty file
        if (ok && !data.flush()) {
            std::fprintf(stderr, "%s: cannot write to the file: %s\n", settings.program_name, output.c_str());
            return fail();
        }
        if (!ok || !index.flush()) {
            report_system("cannot write to the file", errno, output);
            return fail();
        }
        vp::Header header;
        header.level = level;
        header.data_size = uint32_t(N);
        header.checksum = checksum;
        header.mtime = uint32_t(status.st_mtime);
        unsigned char bytes[vp::header_size];
        vp::encode_header(header, bytes);
        if (!pwrite_all(out, bytes, sizeof bytes, 0)) {
            report_system("cannot write to the file", errno, output);
            return fail();
        }
    }

    if (!settings.quiet) {
        std::printf("completed (%lu / %lu bytes)\n", (unsigned long)N, (unsigned long)N);
        if (position != 0)
            std::printf("%lu -> %lu bytes (%4.1f%%)\n\n", (unsigned long)N, (unsigned long)total,
                        double(total) * 100.0 / double(N));
        std::fflush(stdout);
    }

    vorn_zclose(&file, in);
    if (!settings.test) {
        if (!finish_output(out, output, !settings.keep)) return fail_file();
        if (!remove_input(input)) return fail_file();
        copy_times(output, status);
    }
    return done;
}

}  // namespace vpack_tool
