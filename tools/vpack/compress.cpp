// The compressor: one book data file in, one vpack file out.
//
// The input is read through the library's book file reader, so a plain
// file and an EPWING-compressed file are both taken as their uncompressed
// contents.  Slices are independent, so they are deflated by a small pool
// of threads over a bounded window of slices.  The main thread alone reads
// them (SliceReader: the library serves one thread) and writes them in
// order (SliceWriter), so the output file and every line printed are what
// a one-thread run gives.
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

// Where a slice of the window is.
enum class SliceState : unsigned char {
    pending,     // read, waiting for (or in) compression
    compressed,  // its stored bytes and length are ready
    failed,      // no compressor could be made for it
};

// Slices waiting for, or done with, compression.  Slice i lives in slot
// i % window.  The main thread fills slots (published), workers claim them
// in order (claimed) and record the stored length; the main thread writes
// them in order and frees the slots.
struct SliceWindow {
    int S = 0;
    uint64_t window = 0;  // slots
    std::unique_ptr<unsigned char[]> input;   // window * S
    std::unique_ptr<unsigned char[]> stored;  // window * S
    std::unique_ptr<int[]> length;            // per slot: stored length
    std::unique_ptr<SliceState[]> state;      // per slot

    std::mutex mutex;
    std::condition_variable work;   // workers: slices published or stop
    std::condition_variable ready;  // main thread: a slice finished
    uint64_t published = 0;
    uint64_t claimed = 0;
    bool stop = false;

    unsigned char *slice_in(uint64_t i) { return input.get() + (i % window) * uint64_t(S); }
    unsigned char *slice_out(uint64_t i) { return stored.get() + (i % window) * uint64_t(S); }
    int &slice_length(uint64_t i) { return length[i % window]; }
    SliceState &slice_state(uint64_t i) { return state[i % window]; }

    bool allocate(int slice, uint64_t slots) {
        S = slice;
        window = slots;
        input.reset(new (std::nothrow) unsigned char[window * uint64_t(S)]);
        stored.reset(new (std::nothrow) unsigned char[window * uint64_t(S)]);
        length.reset(new (std::nothrow) int[window]);
        state.reset(new (std::nothrow) SliceState[window]);
        return input && stored && length && state;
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
                for (uint64_t k = 0; k < n; ++k) {
                    uint64_t i = first + done + k;
                    slice_state(i) = m[k] < 0 ? SliceState::failed : SliceState::compressed;
                    slice_length(i) = m[k];
                }
            }
            done += n;
        }
        ready.notify_one();
    }

    void worker() {
        vp::SliceCompressor compressor;  // made once for every slice of this thread
        const uint64_t chunk = std::max<uint64_t>(1, uint64_t(vp::max_slice_size / S));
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

// Reads the input's slices, in order, through the library's reader: checks
// each as the reader delivers it, takes the checksum of the real bytes and
// pads the last slice with zeros.
class SliceReader {
public:
    SliceReader(BookFile &file, int in, uint64_t data_size, int S)
        : file_(file), in_(in), N_(data_size), S_(uint64_t(S)) {}

    // Reads slices [first, first + count) to at and returns how many are
    // good; fewer than count after a failure (failed() says so).
    uint64_t read(uint64_t first, uint64_t count, unsigned char *at) {
        const uint64_t begin = first * S_;
        const uint64_t want = std::min(count * S_, N_ - begin);
        uint64_t good = count;
        if (!read_span(file_, in_, begin, at, want)) {
            // Something went wrong inside the batch: redo it a slice at a
            // time to find the very slice the reader failed on.
            good = 0;
            while (good < count && read_one(begin + good * S_, at + good * S_)) ++good;
        }
        const uint64_t real = std::min(good * S_, N_ - begin);
        checksum_ = vp::adler32(checksum_, at, std::size_t(real));
        if (good > 0 && real < good * S_) std::memset(at + real, 0, std::size_t(good * S_ - real));
        if (good < count) failed_ = true;
        return good;
    }

    bool failed() const { return failed_; }
    uint32_t checksum() const { return checksum_; }

    // The message of the failure.
    void report(const std::string &input) const {
        if (error_ == Error::seek)
            report_system("cannot seek the file", errno_, input);
        else if (error_ == Error::read)
            report_system("cannot read from the file", errno_, input);
        else
            std::fprintf(stderr, "%s: unexpected EOF: %s\n", settings.program_name, input.c_str());
    }

private:
    enum class Error { eof, seek, read };

    bool read_one(uint64_t position, unsigned char *slice) {
        int n = read_unit(file_, in_, position, slice, S_, N_);
        if (n == unit_seek_failed) return fail(Error::seek, errno);
        if (n == unit_read_failed) return fail(Error::read, errno);
        if (n == 0) return fail(Error::eof, 0);
        return true;
    }
    bool fail(Error error, int number) {
        error_ = error;
        errno_ = number;
        return false;
    }

    BookFile &file_;
    int in_;
    uint64_t N_, S_;
    uint32_t checksum_ = 1;
    bool failed_ = false;
    Error error_ = Error::eof;
    int errno_ = 0;
};

// Writes the stored slices in slice order: the data appended at the end of
// the output (gathered for fewer, larger writes), the index entries at
// their place (written in pieces), the header last.  The layout is the
// format's own; in test mode only the layout is kept, and nothing written.
class SliceWriter {
public:
    SliceWriter(int fd, const std::string &output, uint64_t data_size, int level)
        : fd_(fd), output_(output), layout_(data_size, level) {
        if (writing()) data_.reserve((std::size_t(1) << 20) + std::size_t(vp::slice_size(level)));
    }

    // Zeros in place of the header and the index, in pieces of at most S.
    bool reserve(int S) {
        if (!writing()) return true;
        std::vector<unsigned char> zeros(std::size_t(S), 0);
        for (uint64_t left = layout_.data_offset(); left > 0;) {
            std::size_t piece = std::size_t(std::min<uint64_t>(left, uint64_t(S)));
            if (!write_all(fd_, zeros.data(), piece)) return short_write();
            left -= piece;
        }
        return true;
    }

    // Appends the next slice of M stored bytes.  False after the message.
    bool add(uint64_t slice, const unsigned char *stored, int M, const std::string &input) {
        unsigned char entry[4];
        if (slice == 0 && writing()) {
            layout_.first_entry(entry);
            if (!add_entry(entry)) return system_error();
        }
        if (!layout_.add(M, entry)) {
            std::fprintf(stderr, "%s: the compressed file does not fit its slice index: %s\n",
                         settings.program_name, input.c_str());
            return false;
        }
        if (!writing()) return true;
        data_.insert(data_.end(), stored, stored + M);
        if (data_.size() >= (1u << 20) && !flush_data()) return short_write();
        if (!add_entry(entry)) return system_error();
        return true;
    }

    // Puts what was gathered on disk (before a progress line).
    bool flush() { return !writing() || flush_data() || short_write(); }

    // The rest of the data and the index, then the header.
    bool finish(const vp::Header &header) {
        if (!writing()) return true;
        if (layout_.slices() == 0) {  // the single entry of an empty file
            unsigned char entry[4];
            layout_.first_entry(entry);
            if (!add_entry(entry)) return system_error();
        }
        if (!flush_data()) return short_write();
        if (!flush_index()) return system_error();
        unsigned char bytes[vp::header_size];
        vp::encode_header(header, bytes);
        if (!pwrite_all(fd_, bytes, sizeof bytes, 0)) return system_error();
        return true;
    }

    uint64_t slices() const { return layout_.slices(); }
    // The size of the file: header, index and the slices so far.
    uint64_t total() const { return layout_.end(); }

private:
    bool writing() const { return !settings.test; }

    bool flush_data() {
        bool ok = data_.empty() || write_all(fd_, data_.data(), data_.size());
        data_.clear();
        return ok;
    }
    bool add_entry(const unsigned char *entry) {
        index_.insert(index_.end(), entry, entry + layout_.width());
        return index_.size() < 65536 || flush_index();
    }
    bool flush_index() {
        if (index_.empty()) return true;
        bool ok = pwrite_all(fd_, index_.data(), index_.size(),
                             vp::header_size + (long long)(first_entry_ * uint64_t(layout_.width())));
        first_entry_ += index_.size() / std::size_t(layout_.width());
        index_.clear();
        return ok;
    }
    bool short_write() {
        std::fprintf(stderr, "%s: cannot write to the file: %s\n", settings.program_name, output_.c_str());
        return false;
    }
    bool system_error() {
        report_system("cannot write to the file", errno, output_);
        return false;
    }

    int fd_;
    const std::string &output_;
    vp::Layout layout_;
    std::vector<unsigned char> data_;
    std::vector<unsigned char> index_;
    uint64_t first_entry_ = 0;  // number of the first entry held in index_
};

// Writes the compressed slices from *next_write on, in order, up to the
// first one still being compressed or next_read; sets *progressed when it
// wrote one or met a failed one.  False after the message of a failure.
bool write_finished(SliceWindow &slices, SliceWriter &writer, const std::string &input, uint64_t next_read,
                    uint64_t data_size, int level, uint64_t *next_write, bool *progressed) {
    const uint64_t progress_every = uint64_t(1024 >> level);
    uint64_t &i = *next_write;
    while (i < next_read) {
        SliceState state;
        int m;
        {
            std::lock_guard lock(slices.mutex);
            state = slices.slice_state(i);
            m = slices.slice_length(i);
        }
        if (state == SliceState::pending) break;
        *progressed = true;
        if (state == SliceState::failed) {
            std::fprintf(stderr, "%s: memory exhausted\n", settings.program_name);
            return false;
        }
        if (!writer.add(i, slices.slice_out(i), m, input)) return false;
        ++i;
        if (!settings.quiet && i % progress_every == 0) {
            if (!writer.flush()) return false;
            print_progress(i, writer.slices(), i * uint64_t(slices.S), data_size);
        }
    }
    return true;
}

// Reads, compresses and writes every slice: the workers compress (one
// thread: one worker) and the calling thread, mostly waiting, reads and
// writes beside them; when no worker could be started it does everything.
// False after the message of a failure to write or of memory; a failed read
// stops the reading, and the reader reports it.
bool compress_slices(SliceWindow &slices, SliceReader &reader, SliceWriter &writer, const std::string &input,
                     uint64_t N, int level, int threads) {
    const uint64_t K = writer.slices();
    const int S = slices.S;
    const uint64_t window = slices.window;
    uint64_t next_read = 0;   // next slice to read
    uint64_t next_write = 0;  // next slice to write

    // Reads count slices into free slots and hands them to the workers.
    auto read_slices = [&](uint64_t count) {
        uint64_t good = reader.read(next_read, count, slices.slice_in(next_read));
        {
            std::lock_guard lock(slices.mutex);
            for (uint64_t i = next_read; i < next_read + good; ++i) slices.slice_state(i) = SliceState::pending;
            next_read += good;
            slices.published = next_read;
        }
        slices.work.notify_all();
    };

    vp::SliceCompressor main_compressor;
    bool ok = true;
    {
        Pool pool(slices, threads);
        const uint64_t batch_limit = std::max<uint64_t>(1, uint64_t(1 << 20) / uint64_t(S));
        while (next_write < K && ok) {
            bool progressed = false;
            // Fill free slots, never across the end of the ring.
            if (!reader.failed() && next_read < K && next_read - next_write < window) {
                uint64_t free_slots = window - (next_read - next_write);
                uint64_t to_ring_end = window - next_read % window;
                read_slices(std::min({free_slots, to_ring_end, K - next_read, batch_limit}));
                progressed = true;
            }
            if (!write_finished(slices, writer, input, next_read, N, level, &next_write, &progressed)) {
                ok = false;
                break;
            }
            if (reader.failed() && next_write == next_read) break;
            if (progressed) continue;
            // Nothing to read or write: compress when alone, or wait for a
            // worker.
            std::unique_lock lock(slices.mutex);
            if (pool.threads.empty() && slices.claimed < slices.published) {
                uint64_t first = slices.claimed++;
                lock.unlock();
                slices.compress(main_compressor, first, 1);
            } else {
                slices.ready.wait(lock, [&] { return slices.slice_state(next_write) != SliceState::pending; });
            }
        }
    }
    return ok;
}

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
    if (!slices.allocate(S, window)) return fail_file_without_memory();

    OpenedFile opened;
    if (Decision d = open_input_and_output(input, output, &opened); d != Decision::proceed) return stopped_file(d);
    BookFile &file = opened.file;
    auto fail = [&]() { return opened.fail(); };
    if (file.data_size < 0) {
        report_system("cannot read from the file", EOVERFLOW, input);
        return fail();
    }

    const uint64_t N = uint64_t(file.data_size);
    SliceReader reader(file, opened.in, N, S);
    SliceWriter writer(opened.out, output, N, level);
    const uint64_t K = writer.slices();
    if (!writer.reserve(S)) return fail();

    bool ok = compress_slices(slices, reader, writer, input, N, level, threads);
    if (ok && reader.failed()) {
        reader.report(input);
        ok = false;
    }
    if (!ok) return fail();

    vp::Header header;
    header.level = level;
    header.data_size = uint32_t(N);
    header.checksum = reader.checksum();
    header.mtime = uint32_t(status.st_mtime);
    if (!writer.finish(header)) return fail();

    if (!settings.quiet) {
        const uint64_t total = writer.total();
        std::printf("completed (%lu / %lu bytes)\n", (unsigned long)N, (unsigned long)N);
        if (K != 0)
            std::printf("%lu -> %lu bytes (%4.1f%%)\n\n", (unsigned long)N, (unsigned long)total,
                        double(total) * 100.0 / double(N));
        std::fflush(stdout);
    }

    vorn_zclose(&file, opened.in);
    if (!settings.test && !complete_output(opened.out, output, input, status)) return fail_file();
    return done;
}

}  // namespace vpack_tool
