// Running out of memory: the Nth allocation fails, for N = 1, 2, ... until a
// run in which no allocation failed, over binding, selecting a subbook (its
// text stored as vpack and as HONMON2), the first read through an empty
// slice cache, an appendix binding and selection, a language, a search,
// reading colour pictures and sounds and listing their area, the index
// walk, keyword and multi search and loading an external-character map.
// Each failed run must report failure (VORN_ERR_NO_MEMORY, or the read code
// the operation reports for a failed read of its file), keep nothing once
// the record is cleared, and leave the library working: the same call
// without the fault gives the normal result.
//
// The malloc family of this program counts and fails allocations; it sits
// in front of the C library's (or the sanitizer's) and so sees every
// allocation of the library, of zlib and of operator new.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <initializer_list>
#include <string>
#include <vector>

#include "appendix_writer.h"
#include "honmon2_writer.h"
#include "index_writer.h"
#include "media_writer.h"
#include "multi_writer.h"
#include "text_writer.h"
#include "vorn.h"
#include "vpack_writer.h"

// ---------------------------------------------------------------------------
// The failing allocator.

namespace {

bool armed = false;
long fail_at = 0;  // the allocation (counted from 1 while armed) that fails
long seen = 0;     // allocations while armed
bool fired = false;
long live = 0;     // blocks handed out and not yet freed

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define VORN_NEXT_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_NEXT_ALLOCATOR 1
#endif
#endif

#ifdef VORN_NEXT_ALLOCATOR
// Under the sanitizer its allocator comes next in the lookup order.  The
// sanitizer sets itself up (and allocates) before its shadow memory exists
// and before this program's constructors run: until then, and while the
// next allocator is looked up, blocks come from a static arena, and none of
// these functions is instrumented.
#define VORN_ALLOCATOR __attribute__((no_sanitize_address, no_sanitize("undefined")))
namespace {
using MallocFn = void *(*)(std::size_t);
using CallocFn = void *(*)(std::size_t, std::size_t);
using ReallocFn = void *(*)(void *, std::size_t);
using FreeFn = void (*)(void *);
MallocFn next_malloc;
CallocFn next_calloc;
ReallocFn next_realloc;
FreeFn next_free;
bool ready = false;  // constructors have begun: the sanitizer is set up
alignas(16) unsigned char arena[1 << 18];
std::size_t arena_used = 0;

__attribute__((constructor(101))) void look_up_next_allocator() {
    next_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    next_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    next_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    next_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    ready = next_malloc != nullptr && next_calloc != nullptr && next_realloc != nullptr && next_free != nullptr;
}

VORN_ALLOCATOR bool in_arena(void *p) {
    return static_cast<unsigned char *>(p) >= arena && static_cast<unsigned char *>(p) < arena + sizeof arena;
}
VORN_ALLOCATOR void *arena_alloc(std::size_t size) {  // zero-filled: never reused
    std::size_t at = (arena_used + 15) & ~std::size_t(15);
    if (size > sizeof arena - at) return nullptr;
    arena_used = at + size;
    return arena + at;
}
VORN_ALLOCATOR void *real_malloc(std::size_t size) { return ready ? next_malloc(size) : arena_alloc(size); }
VORN_ALLOCATOR void *real_calloc(std::size_t n, std::size_t size) {
    return ready ? next_calloc(n, size) : arena_alloc(n * size);
}
VORN_ALLOCATOR void *real_realloc(void *p, std::size_t size) {
    if (p == nullptr || in_arena(p) || !ready) {
        void *q = real_malloc(size);
        if (q != nullptr && p != nullptr) {
            std::size_t room = std::size_t(arena + sizeof arena - static_cast<unsigned char *>(p));
            __builtin_memcpy(q, p, size < room ? size : room);
        }
        return q;
    }
    return next_realloc(p, size);
}
VORN_ALLOCATOR void real_free(void *p) {
    if (!in_arena(p) && ready) next_free(p);
}
}  // namespace
#else
#define VORN_ALLOCATOR
extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
extern "C" void __libc_free(void *);
namespace {
void *real_malloc(std::size_t size) { return __libc_malloc(size); }
void *real_calloc(std::size_t n, std::size_t size) { return __libc_calloc(n, size); }
void *real_realloc(void *p, std::size_t size) { return __libc_realloc(p, size); }
void real_free(void *p) { __libc_free(p); }
}  // namespace
#endif

namespace {
VORN_ALLOCATOR bool next_fails() {
    if (!armed || ++seen != fail_at) return false;
    fired = true;
    errno = ENOMEM;
    return true;
}
}  // namespace

extern "C" VORN_ALLOCATOR void *malloc(std::size_t size) {
    if (next_fails()) return nullptr;
    void *p = real_malloc(size);
    if (p != nullptr) ++live;
    return p;
}

extern "C" VORN_ALLOCATOR void *calloc(std::size_t n, std::size_t size) {
    if (next_fails()) return nullptr;
    void *p = real_calloc(n, size);
    if (p != nullptr) ++live;
    return p;
}

extern "C" VORN_ALLOCATOR void *realloc(void *old, std::size_t size) {
    if (next_fails()) return nullptr;
    void *p = real_realloc(old, size);
    if (old == nullptr && p != nullptr) ++live;
    return p;
}

extern "C" VORN_ALLOCATOR void free(void *p) {
    if (p == nullptr) return;
    --live;
    real_free(p);
}

// operator new through the malloc above: the C++ library's own goes there
// anyway, but the sanitizer's does not, and the library's C++ units (the
// map loader) must meet the failures in the sanitizer build too.
void *operator new(std::size_t size) {
    void *p = malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
void operator delete[](void *p, std::size_t) noexcept { free(p); }

using namespace vorn_test;

namespace {

// Runs op with allocation n failing; true when that allocation was reached.
bool with_failure(long n, const std::function<void()> &op) {
    seen = 0;
    fired = false;
    fail_at = n;
    armed = true;
    op();
    armed = false;
    return fired;
}

// Sweeps n = 1, 2, ...: run(n) does one armed attempt and its checks and
// returns whether the fault fired.  Returns the number of faults injected.
long sweep(const std::function<bool(long)> &run) {
    long n = 1;
    while (run(n)) ++n;
    ::testing::Test::RecordProperty("faults", int(n - 1));
    return n - 1;
}

bool one_of(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

// The entries of the test subbook: a heading and a line of text each.
const char *const words[] = {"APPLE", "APRICOT", "BANANA"};

std::string text_file_bytes() {
    TextFileBuilder file;
    std::vector<WordEntry> index;
    for (const char *word : words) {
        EntryText entry;
        entry.raw(full_width(word)).newline().text("果物の名前").end();
        const int page = file.append(entry.bytes());
        index.push_back({full_width(word), {page, 0}, {page, 0}, {}});
    }
    add_word_index(file, IndexEntry{0x91}, index);
    return file.build();
}

// The whole text of the entry at position, read with the default hooks.
std::string entry_text(Book *book, const Position &position) {
    if (vorn_seek(book, &position) < 0) return "<seek failed>";
    std::string out;
    char chunk[64];
    for (;;) {
        int n = vorn_text(book, nullptr, nullptr, chunk, 63);
        if (n < 0) return "<failed>";
        if (n == 0) return out;
        out.append(chunk, std::size_t(n));
    }
}

enum class Storage { vpack, honmon2 };

// A book of one subbook whose text file is stored compressed, with a
// LANGUAGE file.
struct TestBook {
    TempDir dir;
    std::vector<std::string> bodies;
    explicit TestBook(Storage storage) {
        const std::string text = text_file_bytes();
        write_file(dir.path + "/LANGUAGE",
                   language_bytes(VORN_CHARCODE_JISX0208, {{1, "English", {{1, "hello"}, {2, "bye"}}}}));
        if (storage == Storage::vpack) {
            write_catalog(dir.path, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}});
            make_directories(dir.path + "/DICT");
            write_file(dir.path + "/DICT/START.VPK", vpack_bytes(text, 0));
        } else {
            write_catalog(dir.path, VORN_DISC_EPWING, {{jis(euc("辞書")), "DICT"}});
            make_directories(dir.path + "/DICT/DATA");
            write_file(dir.path + "/DICT/DATA/HONMON2", honmon2_bytes(text).bytes);
        }
        // What the entries read as, with every allocation granted.
        Book book;
        vorn_initialize(&book);
        if (vorn_bind(&book, path()) == 1 && vorn_set_subbook(&book, 0) == 0)
            for (int page = 2; page < 2 + int(std::size(words)); ++page) bodies.push_back(entry_text(&book, {page, 0}));
        vorn_clear(&book);
    }
    const char *path() const { return dir.path.c_str(); }
};

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORN_SJIS", "0", 1);
        set_kanji_mode();
        vorn_initialize(&book);
    }
    void TearDown() override {
        vorn_clear(&book);
        unsetenv("VORN_SJIS");
    }
    Book book;
};

TEST_F(AllocationFailure, BindReportsNoMemoryAndKeepsNothing) {
    TestBook fixture(Storage::vpack);
    const long faults = sweep([&](long n) {
        const long before = live;
        int result = 0;
        const bool hit = with_failure(n, [&] { result = vorn_bind(&book, fixture.path()); });
        const int error = vorn_error;
        const int bound = vorn_is_bound(&book);
        vorn_clear(&book);
        const long kept = live - before;
        if (!hit) {
            EXPECT_EQ(result, 1);
            return false;
        }
        EXPECT_EQ(result, -1) << "allocation " << n;
        EXPECT_EQ(error, VORN_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(bound, 0) << "allocation " << n;
        EXPECT_EQ(kept, 0) << "allocation " << n;
        EXPECT_EQ(vorn_bind(&book, fixture.path()), 1) << "after allocation " << n;
        EXPECT_EQ(vorn_character_code(&book), VORN_CHARCODE_JISX0208);
        EXPECT_EQ(vorn_language_count(&book), 1) << "after allocation " << n;
        vorn_clear(&book);
        return true;
    });
    EXPECT_GE(faults, 2);  // the path and the subbook table at least
}

// Selecting the subbook opens its text file (HONMON2: the tree and the
// decoder are built) and reads the index table through the slice cache.
TEST_F(AllocationFailure, SelectionFailsAsAWholeAndCanBeRepeated) {
    for (Storage storage : {Storage::vpack, Storage::honmon2}) {
        SCOPED_TRACE(storage == Storage::vpack ? "vpack" : "HONMON2");
        TestBook fixture(storage);
        const long faults = sweep([&](long n) {
            if (vorn_bind(&book, fixture.path()) != 1) {
                ADD_FAILURE() << "bind";
                return false;
            }
            const long before = live;
            int result = 0;
            const bool hit = with_failure(n, [&] { result = vorn_set_subbook(&book, 0); });
            const int error = vorn_error;
            if (!hit) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(entry_text(&book, {2, 0}), fixture.bodies[0]);
                vorn_clear(&book);
                return false;
            }
            EXPECT_EQ(result, -1) << "allocation " << n;
            EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_TEXT}))
                << "allocation " << n << ": " << vorn_error_message2(error);
            EXPECT_EQ(vorn_subbook(&book), -1) << "allocation " << n;
            vorn_zclear();
            EXPECT_EQ(live - before, 0) << "allocation " << n;
            EXPECT_EQ(vorn_set_subbook(&book, 0), 0) << "after allocation " << n;
            EXPECT_EQ(entry_text(&book, {2, 0}), fixture.bodies[0]) << "after allocation " << n;
            vorn_clear(&book);
            return true;
        });
        EXPECT_GE(faults, 2);
    }
}

// The first read after the slice cache was released allocates the cache
// (and, for vpack, the inflate stream); a failed read is repeated as it was.
TEST_F(AllocationFailure, FirstReadFailsAndTheRetryReadsTheEntry) {
    for (Storage storage : {Storage::vpack, Storage::honmon2}) {
        SCOPED_TRACE(storage == Storage::vpack ? "vpack" : "HONMON2");
        TestBook fixture(storage);
        ASSERT_EQ(vorn_bind(&book, fixture.path()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        const long faults = sweep([&](long n) {
            vorn_zclear();
            const Position at{3, 0};
            EXPECT_EQ(vorn_seek(&book, &at), 0);
            char text[256];
            int result = 0;
            const bool hit = with_failure(n, [&] { result = vorn_text(&book, nullptr, nullptr, text, 255); });
            const int error = vorn_error;
            if (!hit) {
                EXPECT_EQ(std::string(text, std::size_t(result > 0 ? result : 0)), fixture.bodies[1]);
                return false;
            }
            EXPECT_EQ(result, -1) << "allocation " << n;
            EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_TEXT}))
                << "allocation " << n << ": " << vorn_error_message2(error);
            result = vorn_text(&book, nullptr, nullptr, text, 255);
            EXPECT_EQ(std::string(text, std::size_t(result > 0 ? result : 0)), fixture.bodies[1])
                << "after allocation " << n;
            return true;
        });
        EXPECT_GE(faults, 1);
        vorn_clear(&book);
    }
}

TEST_F(AllocationFailure, SearchFailsAndTheNextSearchFindsTheHits) {
    TestBook fixture(Storage::vpack);
    ASSERT_EQ(vorn_bind(&book, fixture.path()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    // Pages of the hits, into a vector reserved before the fault is armed.
    auto hits_of = [&](const char *word, std::vector<int> *pages) {
        pages->clear();
        if (vorn_search_word(&book, word) < 0) return;
        Hit hits[8];
        const int n = vorn_hit_list(&book, hits, 8);
        for (int i = 0; i < n; ++i) pages->push_back(hits[i].text.page);
    };
    const std::vector<int> expected{2, 3};
    std::vector<int> got;
    got.reserve(8);
    const long faults = sweep([&](long n) {
        vorn_zclear();
        const bool hit = with_failure(n, [&] { hits_of("AP", &got); });
        const int error = vorn_error;
        if (!hit) {
            EXPECT_EQ(got, expected);
            return false;
        }
        EXPECT_TRUE(got.empty()) << "allocation " << n;
        EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_TEXT}))
            << "allocation " << n << ": " << vorn_error_message2(error);
        hits_of("AP", &got);
        EXPECT_EQ(got, expected) << "after allocation " << n;
        return true;
    });
    EXPECT_GE(faults, 1);
}

// A compressed book with a colour-picture area, a sound area and a word
// index, for the object reads and the index walk.
struct MediaBook {
    TempDir dir;
    std::string bmp = bmp_file(30, 20), wave = wave_file(8000, 1, 16, 3000);
    std::vector<Position> pictures;
    std::vector<SoundSpan> sounds;
    explicit MediaBook(TextStorage storage) {
        TextFileBuilder file;
        std::vector<WordEntry> index;
        for (const char *word : words) {
            const int page = file.append(EntryText().raw(full_width(word)).end().bytes());
            index.push_back({full_width(word), {page, 0}, {page, 0}, {}});
        }
        const WordIndexInfo word_index =
            add_word_index(file, IndexEntry{0x91}, index, WordIndexLayout{LeafKind::variable, 0, '\0', 1});
        std::vector<WordEntry> keys;
        for (const WordEntry &w : index) {
            keys.push_back({full_width("FRUIT"), w.heading, w.text, {}});
            keys.push_back(w);
        }
        const WordIndexInfo key_index = add_word_index(file, IndexEntry{0x80}, keys);
        file.add_index_entry(IndexEntry{0xFF, unsigned(file.append(multi_search_page(
            {MultiEntryData{jis(euc("名")), {{0x91, unsigned(word_index.root)}}},
             MultiEntryData{jis(euc("類")), {{0xA1, unsigned(key_index.root)}}}})))});
        pictures = add_color_picture_area(file, {bmp, jpeg_file(16, 16)});
        sounds = add_sound_area(file, {{VORN_MEDIA_WAVE, wave}});
        write_stored_text_book(dir.path, file.build(), storage);
        std::string map;
        for (int i = 0; i < 300; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "z%04X\tu%04X,u0301\n", 0xA121 + i, 0x4E00 + i);
            map += line;
        }
        write_file(dir.path + "/DICT.map", map);
    }
    const char *path() const { return dir.path.c_str(); }
};

// Reads a whole object in 1000-byte pieces into out (reserved by the
// caller, so that nothing is allocated here); false on failure.
bool read_object(std::string &out, const std::function<int(int, void *, int)> &read) {
    out.clear();
    char piece[1000];
    for (;;) {
        int n = read(int(out.size()), piece, int(sizeof piece));
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(piece, std::size_t(n));
    }
}

// Reading a picture or a sound through an empty slice cache: a failed read
// fails as a whole, and the retry gives the object byte for byte.
TEST_F(AllocationFailure, ObjectReadsFailAndTheRetryReadsTheObject) {
    for (TextStorage storage : {TextStorage::vpack, TextStorage::honmon2}) {
        SCOPED_TRACE(storage_name(storage));
        MediaBook fixture(storage);
        ASSERT_EQ(vorn_bind(&book, fixture.path()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        const SoundSpan sound = fixture.sounds[0];
        struct Object {
            const char *what;
            std::function<int(int, void *, int)> read;
            std::string expected;
        } objects[] = {
            {"picture",
             [&](int offset, void *buffer, int count) {
                 return vorn_read_color_picture(&book, &fixture.pictures[0], offset, buffer, count);
             },
             fixture.bmp},
            {"sound",
             [&](int offset, void *buffer, int count) {
                 return vorn_read_sound(&book, VORN_MEDIA_WAVE, &sound.first, &sound.last, offset, buffer, count);
             },
             fixture.wave},
        };
        for (const Object &object : objects) {
            SCOPED_TRACE(object.what);
            std::string got;
            got.reserve(object.expected.size() + 1000);
            const long faults = sweep([&](long n) {
                vorn_zclear();
                int length = 0;
                bool read = false;
                const bool hit = with_failure(n, [&] {
                    length = object.what[0] == 'p' ? vorn_color_picture_length(&book, &fixture.pictures[0])
                                                   : vorn_sound_length(&book, VORN_MEDIA_WAVE, &sound.first, &sound.last);
                    if (length >= 0) read = read_object(got, object.read);
                });
                const int error = vorn_error;
                if (!hit) {
                    EXPECT_EQ(length, int(object.expected.size()));
                    EXPECT_TRUE(read && got == object.expected);
                    return false;
                }
                EXPECT_TRUE(length < 0 || !read) << "allocation " << n;
                EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_TEXT, VORN_ERR_SEEK_TEXT}))
                    << "allocation " << n << ": " << vorn_error_message2(error);
                EXPECT_TRUE(read_object(got, object.read) && got == object.expected) << "after allocation " << n;
                return true;
            });
            EXPECT_GE(faults, 1);
        }
        // The listing of the area, the same way.
        const long faults = sweep([&](long n) {
            vorn_zclear();
            MediaObject list[4];
            int count = 0;
            const bool hit = with_failure(n, [&] { count = vorn_color_picture_list(&book, nullptr, list, 4); });
            const int error = vorn_error;
            if (!hit) {
                EXPECT_EQ(count, 2);
                return false;
            }
            EXPECT_EQ(count, -1) << "allocation " << n;
            EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_TEXT, VORN_ERR_SEEK_TEXT}))
                << "allocation " << n << ": " << vorn_error_message2(error);
            EXPECT_EQ(vorn_color_picture_list(&book, nullptr, list, 4), 2) << "after allocation " << n;
            EXPECT_EQ(list[1].kind, VORN_MEDIA_JPEG);
            return true;
        });
        EXPECT_GE(faults, 1);
        vorn_clear(&book);
    }
}

// The index walk over leaf pages of one entry each: a failure in the
// set-up or in any batch fails that call; set up again, the walk gives
// every key in order.
TEST_F(AllocationFailure, IndexWalkFailsAndTheNextWalkGivesEveryKey) {
    for (TextStorage storage : {TextStorage::vpack, TextStorage::honmon2}) {
        SCOPED_TRACE(storage_name(storage));
        MediaBook fixture(storage);
        ASSERT_EQ(vorn_bind(&book, fixture.path()), 1);
        ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
        std::vector<std::string> keys, expected;
        keys.reserve(8);
        for (const char *word : words) expected.push_back(full_width(word));
        auto walk = [&] {
            keys.clear();
            if (vorn_walk_index(&book, VORN_INDEX_GENERAL_WORD, 0, 0) < 0) return -1;
            IndexKey batch[2];
            for (;;) {
                int n = vorn_index_key_list(&book, batch, 2);
                if (n < 0) return -1;
                if (n == 0) return 0;
                for (int i = 0; i < n; ++i) keys.emplace_back(batch[i].key, std::size_t(batch[i].length));  // short: no allocation
            }
        };
        const long faults = sweep([&](long n) {
            vorn_zclear();
            int result = 0;
            const bool hit = with_failure(n, [&] { result = walk(); });
            const int error = vorn_error;
            if (!hit) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(keys, expected);
                return false;
            }
            EXPECT_EQ(result, -1) << "allocation " << n;
            EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_TEXT, VORN_ERR_SEEK_TEXT}))
                << "allocation " << n << ": " << vorn_error_message2(error);
            EXPECT_EQ(walk(), 0) << "after allocation " << n;
            EXPECT_EQ(keys, expected) << "after allocation " << n;
            return true;
        });
        EXPECT_GE(faults, 1);
        vorn_clear(&book);
    }
}

// Keyword and multi search hold the hits of every word: a failed
// allocation fails the search as a whole, leaves no search behind and
// keeps nothing; the next search finds the hits.
TEST_F(AllocationFailure, KeywordAndMultiSearchFailAndTheNextSearchFindsTheHits) {
    MediaBook fixture(TextStorage::vpack);
    ASSERT_EQ(vorn_bind(&book, fixture.path()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    const char *keywords[] = {"fruit", "ap", nullptr};
    const char *fruit[] = {"fruit", nullptr};
    const char *multi[] = {nullptr, "fruit", nullptr};
    struct Search {
        const char *what;
        std::function<int()> run;
        int hits;
    } searches[] = {
        {"keyword, two words", [&] { return vorn_search_keyword(&book, keywords); }, 0},
        {"keyword, one word", [&] { return vorn_search_keyword(&book, fruit); }, 3},
        {"multi", [&] { return vorn_search_multi(&book, 0, multi); }, 3},
    };
    for (const Search &search : searches) {
        SCOPED_TRACE(search.what);
        auto hits_of = [&](int *result) {
            *result = search.run();
            if (*result < 0) return -1;
            Hit hits[8];
            return vorn_hit_list(&book, hits, 8);
        };
        const long faults = sweep([&](long n) {
            vorn_zclear();
            const long before = live;
            int result = 0, count = 0;
            const bool hit = with_failure(n, [&] { count = hits_of(&result); });
            const int error = vorn_error;
            if (!hit) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(count, search.hits);
                return false;
            }
            EXPECT_EQ(count, -1) << "allocation " << n;
            EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_TEXT, VORN_ERR_SEEK_TEXT}))
                << "allocation " << n << ": " << vorn_error_message2(error);
            Hit left[1];
            if (result < 0) {
                EXPECT_EQ(vorn_hit_list(&book, left, 1), -1) << "allocation " << n;
            }
            vorn_search_word(&book, "zz");  // ends whatever search is left
            vorn_zclear();
            EXPECT_EQ(live - before, 0) << "allocation " << n;
            EXPECT_EQ(hits_of(&result), search.hits) << "after allocation " << n;
            return true;
        });
        EXPECT_GE(faults, 1);
    }
    vorn_clear(&book);
}

TEST_F(AllocationFailure, MapLoadFailsAndKeepsNothing) {
    MediaBook fixture(TextStorage::plain);
    ASSERT_EQ(vorn_bind(&book, fixture.path()), 1);
    ASSERT_EQ(vorn_set_subbook(&book, 0), 0);
    char path[512];
    ASSERT_EQ(vorn_find_gaiji_map(&book, path, sizeof path), 0);
    const long faults = sweep([&](long n) {
        vorn_load_gaiji_map(&book, nullptr);
        const long before = live;
        int result = 0;
        const bool hit = with_failure(n, [&] { result = vorn_load_gaiji_map(&book, path); });
        const int error = vorn_error;
        if (!hit) {
            EXPECT_EQ(result, 300);
            return false;
        }
        EXPECT_EQ(result, -1) << "allocation " << n;
        EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_OPEN_MAP}))
            << "allocation " << n << ": " << vorn_error_message2(error);
        vorn_load_gaiji_map(&book, nullptr);
        EXPECT_EQ(live - before, 0) << "allocation " << n;
        EXPECT_EQ(vorn_load_gaiji_map(&book, path), 300) << "after allocation " << n;
        const char *text = vorn_gaiji_map_text(&book, 1, 0xA121);
        EXPECT_STREQ(text != nullptr ? text : "", "\xE4\xB8\x80\xCC\x81");
        return true;
    });
    EXPECT_GE(faults, 1);
    vorn_clear(&book);
}

TEST_F(AllocationFailure, LanguageSelectionFailsAndCanBeRepeated) {
    TestBook fixture(Storage::vpack);
    const long faults = sweep([&](long n) {
        EXPECT_EQ(vorn_bind(&book, fixture.path()), 1);
        int result = 0;
        const bool hit = with_failure(n, [&] { result = vorn_set_language(&book, 1); });
        const int error = vorn_error;
        if (!hit) {
            EXPECT_EQ(result, 2);
            vorn_clear(&book);
            return false;
        }
        EXPECT_EQ(result, -1) << "allocation " << n;
        EXPECT_EQ(error, VORN_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(vorn_set_language(&book, 1), 2) << "after allocation " << n;
        const char *hello = vorn_message(&book, 1);
        EXPECT_STREQ(hello != nullptr ? hello : "", "hello");
        vorn_clear(&book);
        return true;
    });
    EXPECT_GE(faults, 1);
}

TEST_F(AllocationFailure, AppendixBindAndSelectionReportFailureAndKeepNothing) {
    TempDir dir;
    AppendixSubbookSpec spec;
    spec.directory = "DICT";
    spec.wide = AltArea{0xA121, {"[fruit]"}};
    write_appendix(dir.path, VORN_DISC_EPWING, {spec});
    // The data file stored as vpack: selecting reads through the slice cache.
    const std::string data = dir.path + "/DICT/DATA/FUROKU";
    write_file(data + ".VPK", vpack_bytes(read_file(data), 0));
    std::remove(data.c_str());

    Appendix appendix;
    vorn_initialize_appendix(&appendix);
    const long faults = sweep([&](long n) {
        const long before = live;
        int bound = 0, selected = 0;
        const bool hit = with_failure(n, [&] {
            bound = vorn_bind_appendix(&appendix, dir.path.c_str());
            if (bound >= 0) selected = vorn_set_appendix_subbook(&appendix, 0);
        });
        const int error = vorn_error;
        const int current = appendix.current_subbook != nullptr;
        vorn_clear_appendix(&appendix);
        const long kept = live - before;
        if (!hit) {
            EXPECT_EQ(bound, 1);
            EXPECT_EQ(selected, 0);
            return false;
        }
        EXPECT_TRUE(bound < 0 || selected < 0) << "allocation " << n;
        if (bound < 0) {
            EXPECT_EQ(error, VORN_ERR_NO_MEMORY) << "allocation " << n;
        } else {
            EXPECT_TRUE(one_of(error, {VORN_ERR_NO_MEMORY, VORN_ERR_READ_APPENDIX}))
                << "allocation " << n << ": " << vorn_error_message2(error);
            EXPECT_EQ(current, 0) << "allocation " << n;
        }
        EXPECT_EQ(kept, 0) << "allocation " << n;

        EXPECT_EQ(vorn_bind_appendix(&appendix, dir.path.c_str()), 1) << "after allocation " << n;
        EXPECT_EQ(vorn_set_appendix_subbook(&appendix, 0), 0) << "after allocation " << n;
        char text[32] = "";
        EXPECT_EQ(vorn_wide_alt_character_text(&appendix, 0xA121, text), 0);
        EXPECT_STREQ(text, "[fruit]");
        vorn_clear_appendix(&appendix);
        return true;
    });
    EXPECT_GE(faults, 2);
}

}  // namespace
