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

#include "slice_cache.h"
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

// Reads the uncompressed data in order, batch by batch.  For a vpack file
// a batch goes in one go: its index entries and its stored slices (back to
// back) in one read each, the slices expanded on several threads.  The
// checks are the reader's; a failed batch says only that something went
// wrong, and is then read again slice by slice through the reader, which
// names the failure.
class BatchReader {
public:
    BatchReader(BookFile &file, int in, const std::string &input)
        : file_(file), in_(in), input_(input), size_(uint64_t(std::max(file.data_size, 0))),
          S_(uint64_t(file.slice_bytes > 0 && file.slice_bytes <= VORN_SLICE_CACHE_SIZE ? file.slice_bytes
                                                                                       : VORN_PAGE_SIZE)),
          W_(file.entry_width) {
        const bool fast = file.kind == VORN_KIND_VPACK && W_ >= 2 && W_ <= 4 && file.slice_bytes == int(S_);
        if (!fast) return;
        try {
            expander_ = std::make_unique<BatchExpander>(std::max(1, settings.threads));
            stored_.resize(batch_bytes);
            entries_.resize((per_batch() + 1) * uint64_t(W_));
            ends_.resize(per_batch() + 1);
        } catch (...) {
            expander_.reset();  // through the reader alone
        }
    }

    uint64_t size() const { return size_; }
    uint64_t slices() const { return vp::slice_count(size_, int(S_)); }
    uint64_t per_batch() const { return std::max<uint64_t>(1, batch_bytes / S_); }
    // Offset of the next byte to read.
    uint64_t position() const { return position_; }
    void rewind(uint64_t position) { position_ = position; }

    // Reads the next count slices into at.  In one go, false says only that
    // something went wrong; one by one, false comes after the message of the
    // slice that failed.
    bool read(unsigned char *at, uint64_t count, bool one_by_one) {
        if (one_by_one) return read_each(at, count);
        if (expander_) return read_vpack_batch(at, count);
        uint64_t want = std::min(count * S_, size_ - position_);
        if (!read_span(file_, in_, position_, at, want)) return false;  // retried one by one
        position_ += want;
        return true;
    }

private:
    bool read_vpack_batch(unsigned char *at, uint64_t count) {
        const uint64_t first = position_ / S_;
        const int index_bytes = int((count + 1) * uint64_t(W_));
        if (vorn::read_at(in_, entries_.data(), index_bytes, int64_t(vp::header_size + first * uint64_t(W_))) !=
            index_bytes)
            return false;
        const uint32_t base = vp::decode_entry(entries_.data(), W_);
        ends_[0] = 0;
        for (uint64_t j = 1; j <= count; ++j) {
            const uint64_t e = vp::decode_entry(entries_.data() + j * uint64_t(W_), W_);
            const uint64_t begin = uint64_t(base) + ends_[j - 1];
            if (vp::stored_length(begin, e, int(S_)) < 0) return false;
            ends_[j] = uint32_t(e - base);
        }
        const int span = int(ends_[count]);  // at most count * S
        if (vorn::read_at(in_, stored_.data(), span, base) != span) return false;
        if (!expander_->expand(stored_.data(), ends_.data(), count, int(S_), at)) return false;
        position_ += std::min(count * S_, size_ - position_);
        return true;
    }

    bool read_each(unsigned char *at, uint64_t count) {
        uint64_t done = 0;
        for (uint64_t i = 0; i < count; ++i) {
            int n = read_unit(file_, in_, position_ + done, at + done, S_, size_);
            if (n == unit_seek_failed) {
                report_system("cannot seek the file", errno, input_);
                return false;
            }
            if (n <= 0) {  // a failed read is reported as the end it made
                std::fprintf(stderr, "%s: unexpected EOF: %s\n", settings.program_name, input_.c_str());
                return false;
            }
            done += uint64_t(n);
        }
        position_ += done;
        return true;
    }

    BookFile &file_;
    const int in_;
    const std::string &input_;
    const uint64_t size_, S_;
    const int W_;
    uint64_t position_ = 0;
    std::unique_ptr<BatchExpander> expander_;
    std::vector<unsigned char> stored_, entries_;
    std::vector<uint32_t> ends_;
};

// Checksums and writes the batches in order.  A batch's checksum and write
// run beside the reading of the next; settle() waits for the batch in
// flight, reports its failure or its progress, and must come before
// anything that follows it is reported and before the next batch is
// handed over: each batch goes on from the checksum of all before it.
class OrderedWriter {
public:
    OrderedWriter(int out, const std::string &output, bool checksummed, uint64_t slices, uint64_t size)
        : out_(out), output_(output), checksummed_(checksummed), slices_(slices), size_(size) {}
    ~OrderedWriter() { wait(); }

    // Hands over the batch of length bytes at bytes that ends with slice
    // end_slice and at data offset end_position.  In the background unless
    // now is set (or no thread can be had).
    void write(const unsigned char *bytes, uint64_t length, uint64_t end_slice, uint64_t end_position,
               bool now = false) {
        if (now) {
            Written w = write_batch(bytes, length, checksum_);
            pending_ = std::async(std::launch::deferred, [w] { return w; });
        } else {
            try {
                pending_ = std::async(std::launch::async, &OrderedWriter::write_batch, this, bytes, length, checksum_);
            } catch (...) {
                pending_ = std::async(std::launch::deferred, &OrderedWriter::write_batch, this, bytes, length,
                                      checksum_);  // no thread
            }
        }
        pending_end_ = end_slice;
        pending_position_ = end_position;
    }

    // False after reporting a failed write.
    bool settle() {
        if (!pending_.valid()) return true;
        Written w = pending_.get();
        if (!w.ok) {
            report_system("cannot write to the file", w.error, output_);
            return false;
        }
        checksum_ = w.sum;
        if (!settings.quiet && pending_end_ % progress_every == 0)
            print_progress(pending_end_, slices_, pending_position_, size_);
        return true;
    }

    // Lets the batch in flight end, without looking at it.
    void wait() {
        if (pending_.valid()) pending_.wait();
    }

    // Adler-32 of the bytes settled so far.
    uint32_t checksum() const { return checksum_; }

private:
    struct Written {
        bool ok;
        int error;
        uint32_t sum;  // the checksum up to the end of the batch
    };

    Written write_batch(const unsigned char *bytes, uint64_t length, uint32_t sum) const {
        Written w{true, 0, sum};
        if (checksummed_) w.sum = vorn::vpack::adler32(sum, bytes, std::size_t(length));
        if (!settings.test && !write_all(out_, bytes, std::size_t(length))) {
            w.ok = false;
            w.error = errno;
        }
        return w;
    }

    const int out_;
    const std::string &output_;
    const bool checksummed_;
    const uint64_t slices_, size_;
    uint32_t checksum_ = 1;
    std::future<Written> pending_;
    uint64_t pending_end_ = 0, pending_position_ = 0;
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
    if (!buffers[0] || !buffers[1]) return fail_file_without_memory();
    OpenedFile opened;
    if (Decision d = open_input_and_output(input, output, &opened); d != Decision::proceed) return stopped_file(d);
    BookFile &file = opened.file;
    const bool vpack = file.kind == VORN_KIND_VPACK;
    BatchReader reader(file, opened.in, input);
    const uint64_t K = reader.slices(), size = reader.size(), per_batch = reader.per_batch();
    OrderedWriter writer(opened.out, output, vpack, K, size);
    auto fail = [&]() { return opened.fail(); };
    auto fail_settled = [&]() {
        writer.wait();
        return fail();
    };

    for (uint64_t first = 0, turn = 0; first < K; first += per_batch, turn ^= 1) {
        const uint64_t count = std::min(per_batch, K - first);
        unsigned char *at = buffers[turn].get();
        const uint64_t before = reader.position();
        if (reader.read(at, count, false)) {
            if (!writer.settle()) return fail_settled();
            writer.write(at, reader.position() - before, first + count, reader.position());
            continue;
        }
        // Redo the batch a slice at a time, writing what was good first.
        if (!writer.settle()) return fail_settled();
        reader.rewind(before);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t start = reader.position();
            if (!reader.read(at, 1, true)) return fail();
            writer.write(at, reader.position() - start, first + i + 1, reader.position(), true);
            if (!writer.settle()) return fail();
        }
    }
    if (!writer.settle()) return fail_settled();

    if (!settings.quiet) {
        std::printf("completed (%lu / %lu bytes)\n", (unsigned long)size, (unsigned long)size);
        std::printf("%lu -> %lu bytes\n\n", (unsigned long)status.st_size, (unsigned long)reader.position());
        std::fflush(stdout);
    }
    if (vpack && writer.checksum() != file.checksum) {
        // The output is not what was compressed: it goes, the input stays.
        opened.fail_quietly();
        std::fprintf(stderr, "%s: CRC error: %s\n", settings.program_name, output.c_str());
        return fail_file();
    }

    vorn_zclose(&file, opened.in);
    if (!settings.test && !complete_output(opened.out, output, input, status)) return fail_file();
    return done;
}

Result list_file(const Candidates &candidates) {
    std::string input;
    struct stat status;
    if (choose_input(candidates, &input, &status) < 0) return no_input;
    std::printf("==> %s <==\n", input.c_str());
    std::fflush(stdout);

    BookFile file{};
    int in = open_input(input, &file);
    if (in < 0) return fail_file();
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
    if (Decision d = decide_on_output(output); d != Decision::proceed) return stopped_file(d);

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
        if (ended_early(n, block, position, size)) {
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
    if (!complete_output(out, output, input, status)) return fail_file();
    return done;
}

}  // namespace vpack_tool
