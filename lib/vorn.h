/*
 * vorn.h - the Vorn library (vorn237): reading EB/EBG/EBXA and EPWING
 * CD-ROM reference books.
 *
 * One header for the whole interface.  Valid C and C++.  Each declaration
 * carries its contract: what it does, its result, the VORN_ERR_ codes it
 * sets and the state a failure leaves.
 *
 * Damaged books.  A book is outside input.  A damaged, cut-off or hostile
 * book (catalogue, index, text, font, LANGUAGE or appendix file, plain or
 * compressed) never crashes the library and never makes it read or write
 * outside a buffer: every count, length, offset and page number taken from
 * a book is checked before use, and what does not fit fails with the read,
 * seek or format code of that file.  The library prints nothing, never
 * aborts and lets no exception out.
 *
 * Failures.  An int operation returns -1 on failure, a pointer operation
 * NULL, and a presence test ("have", "is") 0 both for "no" and for "cannot
 * tell".  Every failure sets vorn_error; success never clears it (the one
 * exception: vorn_bind resets it when it does without an unusable LANGUAGE
 * file), so look at vorn_error only after a call has reported failure.
 * When memory runs out the operation fails with VORN_ERR_NO_MEMORY (or,
 * when the reader's slice cache could not be had, with the read code of the
 * file being read), keeps nothing it took, and can simply be called again.
 *
 * Arguments.  A caller's mistake (a NULL where a pointer is needed, a
 * negative offset, a kind that is none of the call's) fails with
 * VORN_ERR_BAD_ARGUMENT in the calls that check arguments, after the checks
 * of the book's state (bound, current subbook); it is never reported as a
 * damaged book (VORN_ERR_FORMAT_...) or as I/O (VORN_ERR_SEEK_...,
 * VORN_ERR_READ_...).  Names put the noun first and the action or part
 * after it (vorn_hit_list, vorn_index_key_list, vorn_gaiji_map_text);
 * narrow and wide variants are two functions (vorn_narrow_..., vorn_wide_...).
 * The one rule for the order of arguments: the record first (Book,
 * Appendix, Hookset, BookFile), then what the call reads, then what it
 * writes, a buffer followed by its size or count (vorn_read_color_picture,
 * vorn_find_gaiji_map).  Older calls that write into their first arguments
 * (vorn_set_word's word and canonical, the bitmap writers, the kanji
 * conversions) keep their order; every call added since follows the rule.
 *
 * Listings.  A listing hands out its items in batches into the caller's
 * array and returns how many it stored, 0 at the end; it is continued by
 * calling it again with the same Book, which keeps the place (vorn_hit_list
 * after a search, vorn_index_key_list after vorn_walk_index).  The
 * colour-picture listing keeps no place in the Book: its continuation is
 * the same call given the last object it handed out (after).  What damage
 * met inside a batch does is said at each listing.
 *
 * Threads.  Each Book holds all of the library's state of its binding
 * (the text context of its latest vorn_seek, the search context of its
 * latest search, the index walk, the external-character maps, the media
 * memos and the converted copies it hands out), so:
 *   - different Books may be used from different threads at the same time,
 *     also Books bound to the same book directory;
 *   - one Book is used by one thread at a time, as a z_stream is: a program
 *     that hands a Book to another thread orders the two threads' calls
 *     (a mutex, a queue, a join); so is an Appendix, whose alternation
 *     cache changes as text is read; a Hookset is only read, so threads may
 *     share one when its hooks allow it;
 *   - nothing must be called first: the library needs no process-wide
 *     initialisation.
 * Per thread (thread-local): vorn_error, title_sjis and inputword_sjis, so
 * a failure is read on the thread whose call failed.  Process-wide, and
 * why: kanji_mode and the map warning function (vorn_set_gaiji_map_warning)
 * are settings a program chooses once, before its threads use the library;
 * the counter that numbers Book records (taken atomically), the default
 * hookset and the library's fixed tables (made once, then only read) are
 * safe from any thread.
 * The book file reader keeps its slice cache per thread: a BookFile that a
 * program opens itself with vorn_zopen is used on one thread at a time like
 * a Book.  A hook runs inside the text call on the caller's thread: if it
 * seeks or searches the same Book itself, it changes the state of the call
 * that runs it.
 *
 * Ownership.  The program owns the records it passes in (Book, Appendix,
 * Hookset, BookFile, its buffers and arrays); it may keep them anywhere and
 * reads their fields freely, but changes none that the library fills.  It
 * initialises a Book or Appendix once (vorn_initialize,
 * vorn_initialize_appendix) before any other call.  The library owns what
 * the records point to (paths, subbook and language tables, messages, open
 * descriptors, EPWING trees, a Book's state) and frees it when the record
 * is cleared or bound again.  A copy of a bound Book shares its state: use
 * and clear only one of them.
 *
 * Returned strings point into records the library owns and stay valid
 * until the book or appendix is cleared or bound again, except: a subbook
 * title in Shift JIS mode lives in a copy of the book's until the next
 * title call on that book, and message texts live until the next
 * vorn_set_language that loads another language.  Error messages are
 * static.  Never free a returned string or write to it.
 *
 * Kanji mode.  Inside, the library works in EUC-JP.  The text, headings and
 * subbook titles of a JIS X 0208 book come out, and its search words are
 * taken, in the process-wide kanji mode: EUC-JP or Shift JIS (kanji_mode).
 * The mode is decided at its first use from the environment variable
 * VORN_SJIS: the value "0" gives EUC-JP, anything else (unset included)
 * Shift JIS; a program may set kanji_mode itself.  An ISO 8859-1 book's
 * bytes go out and come in unconverted in either mode.
 *
 * Order of calls.  vorn_initialize, vorn_bind, vorn_set_subbook; then a
 * search (vorn_search_word and its siblings) followed by vorn_hit_list
 * until it returns 0, or vorn_seek followed by vorn_text or vorn_heading
 * until they return 0; vorn_clear at the end (it frees the book's state).
 * Text and search are continued streams: a continuation whose book or
 * subbook changed fails.
 *
 * For the bundled tools.  Some declarations are exported only because the
 * bundled programs (vpack, the tests) use the library's internals: the book
 * file reader (BookFile, TreeNode, vorn_zopen and its family, the slice
 * functions), the steps that binding and selecting run by themselves (the
 * vorn_initialize_... operations of subbooks, fonts, multi searches,
 * languages, messages, searches, text, appendix subbooks and the
 * alternation cache) and the file-name helpers.  They say so below; a
 * program that reads books needs none of them.
 */
#ifndef VORN_H
#define VORN_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

/*
 * The storage of the exported variables that hold a thread's own value
 * (vorn_error, title_sjis, inputword_sjis): thread-local storage, spelt so
 * that C and C++ programs both declare them alike.
 */
#if defined(__GNUC__)
#define VORN_THREAD_LOCAL __thread
#elif defined(__cplusplus)
#define VORN_THREAD_LOCAL thread_local
#else
#define VORN_THREAD_LOCAL _Thread_local
#endif

/*
 * Version of this interface; the major number is the shared library's
 * soname (libvorn237.so.4).
 * 4.0: the library's state lives in each Book (the Book record grew the
 *      state field), vorn_error, title_sjis and inputword_sjis are
 *      thread-local, and different Books may be used from different
 *      threads at once; programs built against 3.x must be rebuilt.
 * 3.0: colour pictures and sounds; the Subbook record and the Hookset grew
 *      (46 hook slots) and the BookFile record lost its library-private
 *      decoder field.
 */
#define VORN_VERSION_MAJOR 4
#define VORN_VERSION_MINOR 0
#define VORN_VERSION_PATCH 0

/* ------------------------------------------------------------------ */
/* Error codes                                                          */
/* ------------------------------------------------------------------ */

/*
 * The values of vorn_error, in the fixed order of their messages.  The
 * open, read, seek and format groups each name the same six files in the
 * same order: book catalogue, appendix catalogue, LANGUAGE, the subbook's
 * text file (START or HONMON), a font file, the appendix data file
 * (APPENDIX or FUROKU).  A short read is reported with the file's read
 * code, a failed positioning with its seek code, bad contents with its
 * format code.  Codes 2, 11, 20, 21, 26, 27, 30, 31 and 35 to 38 have
 * messages, but no operation raises them.
 */
typedef int ErrorCode;

#define VORN_ERR_NONE                 0
#define VORN_ERR_NO_MEMORY            1
#define VORN_ERR_EMPTY_FILENAME       2
#define VORN_ERR_LONG_FILENAME        3
#define VORN_ERR_LONG_WORD            4
#define VORN_ERR_BAD_WORD_CHAR        5
#define VORN_ERR_EMPTY_WORD           6
#define VORN_ERR_NO_CWD               7
#define VORN_ERR_OPEN_CATALOG         8
#define VORN_ERR_OPEN_APP_CATALOG     9
#define VORN_ERR_OPEN_LANGUAGE       10
#define VORN_ERR_OPEN_TEXT           11
#define VORN_ERR_OPEN_FONT           12
#define VORN_ERR_OPEN_APPENDIX       13
#define VORN_ERR_READ_CATALOG        14
#define VORN_ERR_READ_APP_CATALOG    15
#define VORN_ERR_READ_LANGUAGE       16
#define VORN_ERR_READ_TEXT           17
#define VORN_ERR_READ_FONT           18
#define VORN_ERR_READ_APPENDIX       19
#define VORN_ERR_SEEK_CATALOG        20
#define VORN_ERR_SEEK_APP_CATALOG    21
#define VORN_ERR_SEEK_LANGUAGE       22
#define VORN_ERR_SEEK_TEXT           23
#define VORN_ERR_SEEK_FONT           24
#define VORN_ERR_SEEK_APPENDIX       25
#define VORN_ERR_FORMAT_CATALOG      26
#define VORN_ERR_FORMAT_APP_CATALOG  27
#define VORN_ERR_FORMAT_LANGUAGE     28
#define VORN_ERR_FORMAT_TEXT         29
#define VORN_ERR_FORMAT_FONT         30
#define VORN_ERR_FORMAT_APPENDIX     31
#define VORN_ERR_BOOK_UNBOUND        32
#define VORN_ERR_APPENDIX_UNBOUND    33
#define VORN_ERR_NO_LANGUAGE         34
#define VORN_ERR_NO_SUBBOOK          35
#define VORN_ERR_NO_APPENDIX         36
#define VORN_ERR_NO_MESSAGE          37
#define VORN_ERR_NO_FONT             38
#define VORN_ERR_NO_START_FILE       39
#define VORN_ERR_NO_CURRENT_LANGUAGE 40
#define VORN_ERR_NO_CURRENT_SUBBOOK  41
#define VORN_ERR_NO_CURRENT_APPSUB   42
#define VORN_ERR_NO_CURRENT_FONT     43
#define VORN_ERR_NO_SUCH_LANGUAGE    44
#define VORN_ERR_NO_SUCH_SUBBOOK     45
#define VORN_ERR_NO_SUCH_APPSUB      46
#define VORN_ERR_NO_SUCH_MESSAGE     47
#define VORN_ERR_NO_SUCH_FONT        48
#define VORN_ERR_NO_SUCH_BITMAP      49
#define VORN_ERR_NO_SUCH_CHAR_TEXT   50
#define VORN_ERR_NO_SUCH_SEARCH      51
#define VORN_ERR_NO_SUCH_HOOK        52
#define VORN_ERR_HOOK_WORKSPACE      53
#define VORN_ERR_DIFFERENT_CONTENT   54
#define VORN_ERR_DIFFERENT_SUBBOOK   55
#define VORN_ERR_DIFFERENT_BOOK      56
#define VORN_ERR_NO_PREVIOUS_SEARCH  57
#define VORN_ERR_NO_PREVIOUS_CONTENT 58
#define VORN_ERR_NO_SUCH_MULTI_ID    59
#define VORN_ERR_NO_SUCH_ENTRY_ID    60
#define VORN_ERR_NO_WORDS            61
#define VORN_ERR_TOO_MANY_WORDS      62
/* External-character maps (see their section). */
#define VORN_ERR_OPEN_MAP            63
#define VORN_ERR_NO_MAP              64
/*
 * A caller's mistake, not the book's nor the system's: an argument outside
 * what the call takes (a NULL pointer where one is needed, a negative
 * offset, a kind that is none of the call's).  Distinct from a damaged
 * book (VORN_ERR_FORMAT_...) and from I/O (VORN_ERR_SEEK_..., _READ_...).
 */
#define VORN_ERR_BAD_ARGUMENT        65

/*
 * The code of the most recent failure of a call made by the calling
 * thread; 0 when a thread starts.  Each thread has its own (thread-local
 * storage): read it on the thread whose call failed.
 */
VORN_API extern VORN_THREAD_LOCAL int vorn_error;

/* The message of vorn_error; "unknown error" for a code outside 0..65. */
VORN_API const char *vorn_error_message(void);
/* The message of the given code; never fails, never changes vorn_error. */
VORN_API const char *vorn_error_message2(ErrorCode code);

/*
 * Field readers for book data: the value at p of a big-endian unsigned
 * integer of 1, 2 or 4 bytes (vorn_uint4 gives all 32 bits: take it as
 * unsigned) and of packed decimal of 2, 4 or 6 bytes.  vorn_bcd2 and
 * vorn_bcd4 read the most significant digit first; vorn_bcd6 reads p[1] to
 * p[5] with the units digit first (the low nibble of p[1]).  Nibbles are
 * not checked (10 to 15 are weighed as digits).  No errors.
 */
VORN_API int vorn_uint1(const void *p);
VORN_API int vorn_uint2(const void *p);
VORN_API int vorn_uint4(const void *p); /* full 32 bits: take as unsigned */
VORN_API int vorn_bcd2(const void *p);
VORN_API int vorn_bcd4(const void *p);
VORN_API int vorn_bcd6(const void *p);

/* ------------------------------------------------------------------ */
/* Limits and small enumerations                                        */
/* ------------------------------------------------------------------ */

/*
 * VORN_PATH_LIMIT: the longest path, in bytes without the NUL; buffers that
 * take paths hold VORN_PATH_LIMIT + 1 bytes.  A book's canonical path may
 * have at most 991 bytes, an appendix's 994, so that every name built below
 * them fits.  VORN_WORD_BUFFER_SIZE: the size of vorn_set_word's buffers.
 * VORN_WORKSPACE_SIZE: the hook workspace.  The others bound the tables of
 * the records below.
 */
#define VORN_PATH_LIMIT        1024
#define VORN_SUBBOOK_LIMIT     50
#define VORN_SLICE_CACHE_SIZE  16384
#define VORN_PAGE_SIZE         2048
#define VORN_MAX_FONTS         8
#define VORN_MAX_MULTI_SEARCHES 8
#define VORN_MAX_MULTI_ENTRIES 5
#define VORN_MAX_LANGUAGES     20
#define VORN_MAX_MESSAGES      32
#define VORN_ALT_CACHE_SIZE    16
#define VORN_WORD_BUFFER_SIZE  256
#define VORN_WORKSPACE_SIZE    256

/* The kind of a book's disc: EB (EB, EBG, EBXA) or EPWING. */
typedef int DiscCode;
#define VORN_DISC_EB     0
#define VORN_DISC_EPWING 1

/* The character code of a subbook's text, from the catalogue. */
typedef int CharacterCode;
#define VORN_CHARCODE_ISO8859_1        1
#define VORN_CHARCODE_JISX0208         2
#define VORN_CHARCODE_JISX0208_VARIANT 3

/* Name forms of a book's files. */
#define VORN_NAMES_UPPER 0
#define VORN_NAMES_LOWER 1
#define VORN_ENDING_NONE           0
#define VORN_ENDING_PERIOD         1
#define VORN_ENDING_ISO_VERSION    2
#define VORN_ENDING_PERIOD_VERSION 3

/* Kanji output mode (UTF-8: see its section). */
#define VORN_KANJI_EUC  1
#define VORN_KANJI_SJIS 2
#define VORN_KANJI_UTF8 3

/* BookFile kinds. */
#define VORN_KIND_PLAIN   0
#define VORN_KIND_VPACK   1
#define VORN_KIND_EPWING (-1)

/* Huffman tree node kinds of EPWING-compressed files. */
#define VORN_NODE_INTERNAL 0
#define VORN_NODE_LEAF16   1
#define VORN_NODE_LEAF8    2
#define VORN_NODE_END      3

/* Content types of the text context. */
#define VORN_CONTENT_NONE    (-1)
#define VORN_CONTENT_TEXT      0
#define VORN_CONTENT_HEADING   1
#define VORN_CONTENT_RAWTEXT   2

/* Word classes. */
#define VORN_WORD_ALPHABET 0
#define VORN_WORD_KANA     1
#define VORN_WORD_OTHER    2

/* A font by its height in dots: one of the VORN_FONT_ values. */
typedef int FontCode;
#define VORN_FONT_16 16
#define VORN_FONT_24 24
#define VORN_FONT_30 30
#define VORN_FONT_48 48

/* A subbook of a book or an appendix: its number in the catalogue, from 0. */
typedef int SubbookCode;

/* ------------------------------------------------------------------ */
/* Records                                                              */
/* ------------------------------------------------------------------ */

/*
 * For the bundled tools: a node of the Huffman tree of an EPWING-compressed
 * text file (HONMON2), owned by its BookFile.
 */
typedef struct TreeNode TreeNode;
struct TreeNode {
    int node_kind;          /* VORN_NODE_... */
    int value;              /* leaf value; 256 for the end-of-page leaf */
    int frequency;
    TreeNode *child_one;
    TreeNode *child_zero;
};

/*
 * For the bundled tools: the reader's state of one opened book data file,
 * used with the descriptor that vorn_zopen returned.  The caller owns the
 * record; the library fills it.  kind is VORN_KIND_PLAIN, VORN_KIND_VPACK or
 * VORN_KIND_EPWING; cursor and data_size are the position in, and the size
 * of, the uncompressed data (compressed kinds; data_size also for plain
 * files opened by vorn_zopen2); the rest describes the vpack header or the
 * HONMON2 header and tree.
 */
typedef struct BookFile {
    int kind;
    int cursor;
    int data_size;
    int slice_bytes;
    int level;
    int entry_width;
    unsigned int checksum;
    unsigned int source_mtime;
    int page_index_offset;
    int page_index_length;
    int frequency_table_offset;
    int frequency_table_length;
    TreeNode *tree_nodes;
    TreeNode *tree_root;
} BookFile;

/*
 * A place in a subbook's text file: byte (page - 1) * 2048 + offset.
 * Positions come from hit lists, from reference escapes, menus and
 * copyright notices; the library checks them when it reads there.
 */
typedef struct Position {
    int page;               /* 2048-byte page, from 1 */
    int offset;             /* 0..2047 */
} Position;

/*
 * One matching index entry: where its heading and its text begin.
 */
typedef struct Hit {
    Position heading;
    Position text;
} Hit;

/*
 * One entry field of a multi search: its label (EUC-JP, NUL-terminated)
 * and the first pages of its word, end-word and keyword indexes (0: none).
 */
typedef struct MultiEntry {
    char label[32];
    int word_page;
    int endword_page;
    int keyword_page;
} MultiEntry;

/*
 * One index or page of a subbook, from its index table: the first page
 * (0: the subbook does not offer it) and the rule codes by which a search
 * word is folded for this index.
 */
typedef struct SearchMethod {
    int first_page;         /* 0: absent */
    int katakana_rule;
    int case_rule;
    int mark_rule;
    int long_vowel_rule;
    int small_tsu_rule;
    int small_kana_rule;
    int voiced_rule;
    int small_vowel_rule;
    int semivoiced_rule;
    int space_rule;
    int multi_entry_count;  /* multi searches only */
    MultiEntry multi_entries[VORN_MAX_MULTI_ENTRIES];
} SearchMethod;

/*
 * One font of a subbook: the bitmaps of one width at one height, from the
 * font's header.  EPWING fonts are files of their own (file_name, file).
 */
typedef struct Font {
    int width;
    int height;
    int start;
    int end;
    int page;
    int descriptor;
    char file_name[9];
    BookFile file;
} Font;

/*
 * One subbook, an element of Book.subbooks: its catalogue entry (title in
 * EUC-JP or ISO 8859-1, directory), the methods its index table gives, its
 * fonts and the reader state of its text file.  Filled by vorn_bind and at
 * the subbook's first selection; read-only for programs.
 */
typedef struct Subbook {
    int initialized;
    int index_page;
    SubbookCode code;
    int text_descriptor;
    char title[81];
    char directory[9];
    SearchMethod alphabet_word_search;
    SearchMethod general_word_search;
    SearchMethod kana_word_search;
    SearchMethod alphabet_endword_search;
    SearchMethod general_endword_search;
    SearchMethod kana_endword_search;
    SearchMethod keyword_search;
    SearchMethod menu_method;
    SearchMethod graphic_method;
    SearchMethod copyright_method;
    SearchMethod multi_searches[VORN_MAX_MULTI_SEARCHES];
    int multi_search_count;
    int font_count;
    Font fonts[VORN_MAX_FONTS];
    Font *current_narrow_font;
    Font *current_wide_font;
    BookFile text_file;
    /* Colour-picture area (index kind 0xD2) and sound area (0xD8) of the
     * text file: first page (0: absent) and number of pages. */
    int color_picture_page;
    int color_picture_page_count;
    int sound_page;
    int sound_page_count;
} Subbook;

/*
 * One language of the LANGUAGE file: its code, its name and where its
 * messages are.
 */
typedef struct Language {
    int code;
    int message_offset;
    int message_count;
    char name[16];
} Language;

/*
 * One book.  The program owns the record and initialises it once with
 * vorn_initialize; the library fills the fields and owns what they point
 * to.  path is NULL exactly while the record is unbound.  code changes at
 * every vorn_initialize, vorn_bind and vorn_clear: continued text and
 * search calls compare it to notice that the book changed.
 */
typedef struct Book {
    int code;
    DiscCode disc_code;
    CharacterCode character_code;
    char *path;             /* NULL while unbound */
    int path_length;
    int name_case;
    int name_ending;
    int subbook_count;
    Subbook *subbooks;
    Subbook *current_subbook;
    int language_count;
    Language *languages;
    Language *current_language;
    char *messages;
    /* The library's own state of the bound book (its text and search
     * contexts, index walk, maps and caches): allocated by vorn_bind, freed
     * by vorn_clear, NULL while unbound.  Opaque; never touch it. */
    struct BookState *state;
} Book;

/*
 * An entry of an appendix's alternation cache (inside Appendix).
 */
typedef struct AltCacheEntry {
    int code;               /* -1: empty */
    char text[32];
} AltCacheEntry;

/*
 * One subbook of an appendix: its directory, the character code of its
 * data, its narrow and wide alternation areas (page 0: none), its stop
 * codes (stop_code1 0: none) and the reader state of its data file.
 */
typedef struct AppendixSubbook {
    int code;
    char directory[9];
    int descriptor;
    int character_code;
    int narrow_start;
    int wide_start;
    int narrow_end;
    int wide_end;
    int narrow_page;
    int wide_page;
    int stop_code1;
    int stop_code2;
    BookFile file;
} AppendixSubbook;

/*
 * One appendix, a directory beside a book that gives alternation text for
 * its external characters and stop codes.  Owned like a Book: the program
 * initialises it once with vorn_initialize_appendix; path is NULL exactly
 * while unbound.  Nothing ties an appendix to a book: the program pairs them.
 */
typedef struct Appendix {
    char *path;             /* NULL while unbound */
    int path_length;
    DiscCode disc_code;
    int name_case;
    int name_ending;
    int subbook_count;
    AppendixSubbook *subbooks;
    AppendixSubbook *current_subbook;
    AltCacheEntry narrow_cache[VORN_ALT_CACHE_SIZE];
    AltCacheEntry wide_cache[VORN_ALT_CACHE_SIZE];
} Appendix;

/* ------------------------------------------------------------------ */
/* Hooks                                                                */
/* ------------------------------------------------------------------ */

/*
 * Hook slots, one per kind of text event; VORN_HOOK_NONE only ends a list
 * given to vorn_set_hooks.  Region events come in threes: the start escape,
 * a hook called after every character inside the region, the end escape.
 */
typedef int HookCode;
#define VORN_HOOK_NONE                  (-1)
#define VORN_HOOK_NARROW_START            0
#define VORN_HOOK_RESERVED_1              1
#define VORN_HOOK_NARROW_END              2
#define VORN_HOOK_SUBSCRIPT_START         3
#define VORN_HOOK_SUBSCRIPT_CHARACTER     4
#define VORN_HOOK_SUBSCRIPT_END           5
#define VORN_HOOK_INDENT                  6
#define VORN_HOOK_NEWLINE                 7
#define VORN_HOOK_SUPERSCRIPT_START       8
#define VORN_HOOK_SUPERSCRIPT_CHARACTER   9
#define VORN_HOOK_SUPERSCRIPT_END        10
#define VORN_HOOK_RESERVED_11            11
#define VORN_HOOK_RESERVED_12            12
#define VORN_HOOK_NO_BREAK_START         13
#define VORN_HOOK_RESERVED_14            14
#define VORN_HOOK_NO_BREAK_END           15
#define VORN_HOOK_EMPHASIS_START         16
#define VORN_HOOK_EMPHASIS_CHARACTER     17
#define VORN_HOOK_EMPHASIS_END           18
#define VORN_HOOK_PICTURE_START          19
#define VORN_HOOK_PICTURE_CHARACTER      20
#define VORN_HOOK_PICTURE_END            21
#define VORN_HOOK_LINK_START             22
#define VORN_HOOK_LINK_CHARACTER         23
#define VORN_HOOK_LINK_END               24
#define VORN_HOOK_SOUND_START            25
#define VORN_HOOK_SOUND_CHARACTER        26
#define VORN_HOOK_SOUND_END              27
#define VORN_HOOK_REFERENCE_START        28
#define VORN_HOOK_REFERENCE_CHARACTER    29
#define VORN_HOOK_REFERENCE_END          30
#define VORN_HOOK_KEYWORD_START          31
#define VORN_HOOK_KEYWORD_CHARACTER      32
#define VORN_HOOK_KEYWORD_END            33
#define VORN_HOOK_ISO8859_1              34
#define VORN_HOOK_NARROW_JISX0208        35
#define VORN_HOOK_WIDE_JISX0208          36
#define VORN_HOOK_NARROW_FONT            37
#define VORN_HOOK_WIDE_FONT              38
#define VORN_HOOK_INITIALIZE             39
#define VORN_HOOK_STOPCODE               40
#define VORN_HOOK_MIXED_CHARACTER        41
/* Colour pictures and sound files (see "Colour pictures and sounds"). */
#define VORN_HOOK_COLOR_PICTURE_START    42
#define VORN_HOOK_COLOR_PICTURE_END      43
#define VORN_HOOK_SOUND_FILE_START       44
#define VORN_HOOK_SOUND_FILE_END         45
#define VORN_HOOK_COUNT                  46

/*
 * A hook, called by vorn_text and vorn_heading for each event of its slot
 * with the book and appendix passed to that call.  workspace is the
 * library's VORN_WORKSPACE_SIZE-byte buffer holding, NUL-terminated, what
 * the event puts out; the hook may keep it, empty it or replace it with up
 * to 255 bytes and a NUL (it is NULL for VORN_HOOK_INITIALIZE).  code is
 * the slot's code (for character events, the event's own).  argv[0] is the
 * event: 0x1F00 plus the escape code, or the character's bytes as stored;
 * argv[1] and argv[2] carry operands (an indent, a page and offset); argc
 * counts them.  Return 0 or more to go on.  A negative value fails the text
 * call with VORN_ERR_HOOK_WORKSPACE, as does a workspace left without a
 * NUL, before the event is consumed; from VORN_HOOK_STOPCODE a negative
 * value ends the text instead, which is no error.
 */
typedef int (*HookFunction)(Book *book, Appendix *appendix, char *workspace,
                            HookCode code, int argc, const int *argv);

/* One slot of a hookset: its code and its function (NULL: none). */
typedef struct Hook {
    HookCode code;
    HookFunction function;
} Hook;

/*
 * One hook per slot, indexed by HookCode; the program owns it.  The text
 * context refers to the hookset of the call that opened a style or link
 * region: pass the same hookset to every call after one vorn_seek, and keep
 * it alive until the next seek.
 */
typedef struct Hookset {
    Hook hooks[VORN_HOOK_COUNT];
} Hookset;

/* ------------------------------------------------------------------ */
/* File names                                                           */
/* ------------------------------------------------------------------ */

/*
 * For the bundled tools: the file-name helpers that binding uses.
 *
 * vorn_canonicalize_filename rewrites name (a buffer of VORN_PATH_LIMIT + 1
 * bytes) in place: a name that does not begin with '/' is taken relative to
 * the working directory; runs of '/' collapse, "." components and a
 * trailing '/' go, ".." removes the component before it, and an empty
 * result becomes "/".  Returns 0, or -1 with VORN_ERR_NO_CWD or
 * VORN_ERR_LONG_FILENAME (working directory, '/' and name longer than
 * VORN_PATH_LIMIT), name unchanged.  It needs no memory.
 */
VORN_API int vorn_canonicalize_filename(char *name);

/*
 * Find the catalogue in the record's path: CATALOG before CATALOGS, each as
 * written and in lower case, each bare and with ".", ";1" and ".;1"; the
 * first regular file sets disc_code, name_case and name_ending.  0, or -1
 * with VORN_ERR_OPEN_CATALOG (VORN_ERR_OPEN_APP_CATALOG), the fields
 * unchanged.
 */
VORN_API int vorn_catalog_filename(Book *book);
VORN_API int vorn_appendix_catalog_filename(Appendix *appendix);

/*
 * Give name (a buffer of VORN_PATH_LIMIT + 1 bytes holding the record's
 * path, '/', and a name as the format spells it, such as "DICT/DATA/HONMON")
 * the record's name form: lower case after the path when the medium's names
 * are, the ending on the last component, then canonicalised.  0, or -1 with
 * VORN_ERR_LONG_FILENAME when the ending does not fit.
 */
VORN_API int vorn_fix_filename(Book *book, char *name);
VORN_API int vorn_fix_appendix_filename(Appendix *appendix, char *name);

/* ------------------------------------------------------------------ */
/* Binding                                                              */
/* ------------------------------------------------------------------ */

/*
 * Prepares a new Book: unbound, nothing selected, a new code.  Call it once
 * before any other use of the record; it frees nothing (use vorn_clear on a
 * record that was bound).  Cannot fail.
 */
VORN_API void vorn_initialize(Book *book);

/*
 * Binds book to the book directory path (relative or absolute), releasing
 * what the record held first.  Canonicalises the path, finds the
 * catalogue's name form, reads the LANGUAGE file for the character code (a
 * missing or unusable one makes a JIS X 0208 book and resets vorn_error to
 * VORN_ERR_NONE) and reads the catalogue into the subbook table; nothing is
 * selected.  Returns the number of subbooks, 0 to VORN_SUBBOOK_LIMIT (a
 * catalogue announcing more is cut), or -1 with VORN_ERR_LONG_FILENAME
 * (path over VORN_PATH_LIMIT, canonical path over 991 bytes),
 * VORN_ERR_NO_CWD, VORN_ERR_NO_MEMORY, VORN_ERR_OPEN_CATALOG (no catalogue
 * in any name form) or VORN_ERR_READ_CATALOG (shorter than its header or
 * its records).  After a failure the record is unbound.
 */
VORN_API int vorn_bind(Book *book, const char *path);

/*
 * vorn_suspend deselects the current subbook (closing its files) and the
 * language; the book stays bound.  vorn_clear does that, frees all the
 * record owns, leaves it unbound with a new code and frees the reader's
 * slice cache; it needs a record vorn_initialize prepared.  Neither fails.
 */
VORN_API void vorn_suspend(Book *book);
VORN_API void vorn_clear(Book *book);

/*
 * 1 when the book is bound; otherwise 0 with VORN_ERR_BOOK_UNBOUND.
 */
VORN_API int vorn_is_bound(Book *book);

/*
 * The bound book's canonical directory, its DiscCode (VORN_DISC_EB: a
 * CATALOG; VORN_DISC_EPWING: a CATALOGS) and its CharacterCode (from the
 * LANGUAGE file, JIS X 0208 without one; the variant behaves as JIS X
 * 0208).  NULL or -1 with VORN_ERR_BOOK_UNBOUND.
 */
VORN_API const char *vorn_path(Book *book);
VORN_API DiscCode vorn_disc_type(Book *book);
VORN_API CharacterCode vorn_character_code(Book *book);

/* ------------------------------------------------------------------ */
/* Subbooks                                                             */
/* ------------------------------------------------------------------ */

/*
 * Makes subbook code (0 to subbook_count - 1) current and resets the text
 * and search contexts.  Opens its text file (START, or DATA/HONMON in an
 * EPWING book; plain, vpack or HONMON2) and, at the first selection since
 * binding, reads its index table, font headers and multi searches.
 * Selecting the current subbook again returns 0 and changes nothing.  A
 * missing text file is no error: the subbook is current without text (text
 * calls fail with VORN_ERR_NO_START_FILE, it offers no search); so is a
 * directory name that is empty (an all-blank field), ".", ".." or holds
 * '/', which is never opened.  An index page before the file (0) is
 * VORN_ERR_SEEK_TEXT in every storage form.  Returns 0,
 * or -1 with VORN_ERR_BOOK_UNBOUND, VORN_ERR_NO_SUCH_SUBBOOK,
 * VORN_ERR_NO_MEMORY, VORN_ERR_SEEK_TEXT, VORN_ERR_READ_TEXT,
 * VORN_ERR_FORMAT_TEXT (over 126 index entries, a bad multi-search page),
 * VORN_ERR_OPEN_FONT or VORN_ERR_READ_FONT (EPWING font files).  After a
 * failure no subbook is current, not even the one before.
 */
VORN_API int vorn_set_subbook(Book *book, SubbookCode code);

/*
 * Makes no subbook current: deselects its fonts, closes its text file and
 * resets the text and search contexts.  What was read of the subbook stays
 * for its next selection.  Cannot fail.
 */
VORN_API void vorn_unset_subbook(Book *book);

/*
 * For the bundled tools (vorn_set_subbook runs it): resets the book's text
 * and search contexts and, once per binding, reads the current subbook's index
 * table, fonts and multi searches.  0, or -1 with
 * VORN_ERR_NO_CURRENT_SUBBOOK or the codes of vorn_set_subbook; a failed
 * subbook is read again at its next selection.
 */
VORN_API int vorn_initialize_subbook(Book *book);

/*
 * Selects every subbook in turn, then the one that was current (or none).
 * 0, or -1 with VORN_ERR_BOOK_UNBOUND or the first failing selection's
 * code; no subbook is current then.
 */
VORN_API int vorn_initialize_all_subbooks(Book *book);

/*
 * The number of subbooks; vorn_subbook_list also writes their codes 0 to
 * count - 1 into codes (VORN_SUBBOOK_LIMIT entries always suffice).  -1
 * with VORN_ERR_BOOK_UNBOUND.
 */
VORN_API int vorn_subbook_count(Book *book);
VORN_API int vorn_subbook_list(Book *book, SubbookCode *codes);

/*
 * The current subbook's code, or -1 with VORN_ERR_NO_CURRENT_SUBBOOK.
 */
VORN_API SubbookCode vorn_subbook(Book *book);

/*
 * The title of the current subbook, or of subbook code: EUC-JP, or in
 * Shift JIS mode a copy in title_sjis (valid until the next title call);
 * an ISO 8859-1 book's titles as stored.  Decides the kanji mode if it is
 * not yet decided.  NULL with VORN_ERR_NO_CURRENT_SUBBOOK, or for the
 * second form VORN_ERR_BOOK_UNBOUND or VORN_ERR_NO_SUCH_SUBBOOK.
 */
VORN_API const char *vorn_subbook_title(Book *book);
VORN_API const char *vorn_subbook_title2(Book *book, SubbookCode code);

/*
 * The directory name of the current subbook, or of subbook code, as the
 * catalogue gives it (up to 8 characters).  NULL with the errors of the
 * title operations.
 */
VORN_API const char *vorn_subbook_directory(Book *book);
VORN_API const char *vorn_subbook_directory2(Book *book, SubbookCode code);

/* ------------------------------------------------------------------ */
/* Character codes and kanji mode                                       */
/* ------------------------------------------------------------------ */

/*
 * kanji_mode: 0 until decided, then VORN_KANJI_EUC or VORN_KANJI_SJIS; any
 * other value counts as undecided and is decided again at the next use.
 * kanji_mode is process-wide, a setting a program chooses once: set it (or
 * call set_kanji_mode) before threads use the library, or change it only
 * while no other thread is in a library call.  The library's own decision
 * at first use is safe from any thread (the same value, stored atomically).
 * title_sjis holds the Shift JIS copy of the last title handed out in Shift
 * JIS mode, inputword_sjis the EUC-JP copy of the last search word taken in
 * Shift JIS mode; both are per thread (thread-local), and the titles
 * themselves are handed out from a copy of the book's own.
 */
VORN_API extern int kanji_mode;
VORN_API extern VORN_THREAD_LOCAL char title_sjis[1024];
VORN_API extern VORN_THREAD_LOCAL char inputword_sjis[1024];

/*
 * Decides the kanji mode from the environment: VORN_SJIS set to exactly "0"
 * gives VORN_KANJI_EUC, anything else (unset, empty, "1", "00") gives
 * VORN_KANJI_SJIS.  Stores it in kanji_mode and returns it.  Cannot fail.
 */
VORN_API int set_kanji_mode(void);

/*
 * Conversions between JIS X 0208 text forms.  None fails or touches
 * vorn_error, and none lengthens its text, so all work in place.
 * euc2sjis and sjis_to_euc convert the NUL-terminated s in place and return
 * it; sjis_to_euc takes every byte from 0x80 on as a lead byte (no
 * half-width katakana).  A lead byte cut off by the NUL stays (euc2sjis) or
 * goes (sjis_to_euc).  vorn_sjis_to_euc writes src's EUC-JP form to dst
 * (which may be src), a half-width katakana as a blank.
 * vorn_jisx0208_to_euc copies 7-bit JIS X 0208 text with bit 7 set.
 */
VORN_API char *euc2sjis(char *s);
VORN_API char *sjis_to_euc(char *s);
VORN_API void vorn_sjis_to_euc(char *dst, const char *src);
VORN_API void vorn_jisx0208_to_euc(char *dst, const char *src);

/* ------------------------------------------------------------------ */
/* UTF-8 output and external-character maps                             */
/* ------------------------------------------------------------------ */

/*
 * Kanji mode 3 (VORN_KANJI_UTF8): UTF-8.  Set kanji_mode to it, or let
 * set_kanji_mode find the environment variable VORN_UTF8 set to anything
 * but empty or "0" (which wins over VORN_SJIS; without it VORN_SJIS
 * decides as before).  In this mode text and headings, subbook titles, messages, multi-search
 * labels and alternation text come out in UTF-8: JIS X 0208 by the mapping
 * of the C library's EUC-JP converter (a code without a character gives
 * U+FFFD), ISO 8859-1 by its code points.  No locale or iconv is used.
 * Hooks then see and write UTF-8: a JIS X 0208, mixed or ISO 8859-1
 * character arrives in the workspace as its UTF-8 form (argv[0] still holds
 * the book's bytes), external characters as their two stored bytes, and
 * whatever a hook leaves is output as it is.  The text call's max_length
 * counts UTF-8 bytes and a character is never cut, so a max_length below 3
 * (or below a mapped text's length) may never fit the next character.
 * kanji_mode 3 counts as determined, as 1 and 2 do.  Titles, messages and
 * labels are converted copies, kept in the Book, that the next call of the
 * same operation on that Book overwrites; alternation text is cut before
 * a character that would not fit its 32 bytes.  Search words are taken in
 * UTF-8 and put into the book's code before word preparation; a character
 * that code cannot hold, and that no map gives (below), is
 * VORN_ERR_BAD_WORD_CHAR.
 */

/*
 * External-character maps give the Unicode text of a subbook's external
 * characters.  A map file is plain text, one character a line, fields
 * separated by tabs (blanks are taken too):
 *   hA121<TAB>u00E9          narrow (h) or wide (z) code, four hex digits;
 *   zB24C<TAB>u9DD7,u0301    "u" and hex digits, several joined by "," or "+";
 *   hA123<TAB>-<TAB>(ae)     "-": no code point, the third field is the text.
 * A third field after code points is an alternative text and not used for
 * output.  "#" at the start of a line or after a blank begins a comment;
 * blank lines are ignored.  A line that does not parse is reported to the
 * warning function (vorn_set_gaiji_map_warning) with the file name and line
 * number and skipped; so is a second line for the same code (the first
 * stays).  A mapped text holds at most 16 code points and 127 bytes.
 *
 * A map belongs to the subbook that was current when it was loaded; it
 * lasts until it is replaced or removed, or the book is cleared or bound
 * again.  It changes nothing outside UTF-8 mode.  In UTF-8 mode the text
 * interpreter outputs a mapped external character as its text, in headings
 * too, in place of calling the narrow or wide font hook (region hooks still
 * run); an unmapped one goes to the font hook as before.  A search word in
 * UTF-8 may hold mapped texts: a character the book's code cannot hold is
 * looked up in the map and searched as that external character's code
 * (texts of several code points are matched first, the longest first; a
 * narrow code before a wide one with the same text).
 */

/*
 * Loads the map file at path for the current subbook, replacing its map.
 * Returns the number of entries taken (0 or more); -1 with
 * VORN_ERR_NO_CURRENT_SUBBOOK, or VORN_ERR_OPEN_MAP when the file cannot be
 * opened or read or is not a regular file (the previous map then stays).
 * path NULL removes the subbook's map and returns 0.
 */
VORN_API int vorn_load_gaiji_map(Book *book, const char *path);

/*
 * Finds the default map of the current subbook: "<subbook directory>.map"
 * in any case, in the book directory, else in $XDG_DATA_HOME/vorn/gaiji/
 * (when XDG_DATA_HOME is an absolute path; else ~/.local/share/vorn/gaiji/).
 * Writes its path into path (size bytes) and returns 0; -1 with
 * VORN_ERR_NO_MAP when there is none, VORN_ERR_LONG_FILENAME when the path
 * does not fit, VORN_ERR_BAD_ARGUMENT for path NULL or size below 1,
 * VORN_ERR_NO_CURRENT_SUBBOOK.  It does not load the map.
 */
VORN_API int vorn_find_gaiji_map(Book *book, char *path, int size);

/*
 * The mapped UTF-8 text of the current subbook's narrow (wide 0) or wide
 * external character code (its two bytes, e.g. 0xA121): the code points'
 * text, or the alternative text of a "-" line.  NULL with
 * VORN_ERR_NO_SUCH_CHAR_TEXT when the code is not mapped (or no map is
 * loaded) and VORN_ERR_NO_CURRENT_SUBBOOK.  Valid until the map changes.
 * Works in every kanji mode.
 */
VORN_API const char *vorn_gaiji_map_text(Book *book, int wide, int code);

/* Entries of the current subbook's map (0 without a map), or -1 with
 * VORN_ERR_NO_CURRENT_SUBBOOK. */
VORN_API int vorn_gaiji_map_count(Book *book);

/* The path the current subbook's map was loaded from; NULL with
 * VORN_ERR_NO_MAP when it has none, VORN_ERR_NO_CURRENT_SUBBOOK. */
VORN_API const char *vorn_gaiji_map_path(Book *book);

/*
 * Sets the function that receives each line of a map file that is skipped:
 * the file's path as given, the line number (from 1) and a short English
 * reason.  NULL (the default) reports nothing.  Process-wide: a setting
 * chosen once, read atomically by the threads that load maps.
 */
VORN_API void vorn_set_gaiji_map_warning(void (*function)(const char *file, int line, const char *why));

/*
 * Converts text in the book's own code (ISO 8859-1 for an ISO 8859-1 book,
 * else EUC-JP, as index keys with bit 7 set on JIS X 0208 pairs) to UTF-8
 * into utf8, of size bytes, in every kanji mode, as UTF-8 mode does (U+FFFD
 * for a code without a character).  The output is cut before a character
 * that does not fit and is always terminated; returns its length.  It
 * cannot fail; size below 1 writes nothing and returns 0.
 */
VORN_API int vorn_text_to_utf8(Book *book, const char *text, char *utf8, int size);

/* ------------------------------------------------------------------ */
/* Book file reader                                                     */
/* ------------------------------------------------------------------ */

/*
 * For the bundled tools: the book file reader.  It reads plain, vpack and
 * EPWING-compressed (HONMON2) files alike through a slice cache of the
 * calling thread's, freed when the thread ends.  None of these sets vorn_error: they return -1 and the caller
 * reports its own code.  Only regular files are opened.
 *
 * vorn_zopen opens the book file name (already in its book's name form)
 * into file, trying in turn the name itself, its vpack variant (".VPK", or
 * ".vpk" after a lower-case letter, before a ";1" ending), for a name
 * ending in DATA/HONMON its HONMON2, and the name with its ISO 9660 period
 * toggled.  vorn_zopen2 opens exactly one kind, chosen by the name's
 * ending (".VPK", ".vpk", "DATA/HONMON2" with its endings, else plain, with
 * data_size the file's size), and tries no variant.  Both return the
 * descriptor or -1 (errno ENOMEM when memory ran out).
 */
VORN_API int vorn_zopen(BookFile *file, const char *name);
VORN_API int vorn_zopen2(BookFile *file, const char *name);

/*
 * Reads up to count bytes of the uncompressed data at the file's position.
 * Returns the count (fewer only at the end, 0 there) or -1: a failed read,
 * a slice or page that does not decode, no memory for the slice cache;
 * the position has then moved past what was delivered.  errno tells why:
 * the failed system call's, ENOMEM, or EIO for data that does not decode
 * or ends early.
 */
VORN_API int vorn_zread(BookFile *file, int descriptor, void *buffer, int count);

/*
 * Positions the uncompressed data, from SEEK_SET, SEEK_CUR or SEEK_END;
 * returns the new offset or -1 (plain files: the platform's failure, or
 * EOVERFLOW beyond INT_MAX; compressed files: EINVAL for another origin).
 * Compressed files read nothing here and keep the offset in 0..data_size.
 */
VORN_API int vorn_zlseek(BookFile *file, int descriptor, int offset, int origin);

/*
 * vorn_zclose closes the file, forgets its cached slice and frees an EPWING
 * tree; the record may be opened again, and every thread's cache forgets
 * what it held for that descriptor number.  vorn_zclear frees the calling
 * thread's slice cache (vorn_clear and vorn_clear_appendix call it); open
 * files stay usable.
 */
VORN_API void vorn_zclose(BookFile *file, int descriptor);
VORN_API void vorn_zclear(void);

/*
 * Reads count bytes from a plain descriptor's position, repeating
 * interrupted and partial reads: count, fewer at the end of the file, or
 * -1.  A count of 0 or less is returned as it is.
 */
VORN_API int vorn_read_all(int descriptor, void *buffer, int count);

/*
 * The slice functions.  vorn_vunpack1_slice inflates one stored vpack slice
 * (in_size bytes of one zlib stream) into exactly out_size bytes at out: 0,
 * or -1 unless the stream ends there.  vorn_epwunzip_slice decodes one
 * HONMON2 page from the descriptor's position with the tree at root into
 * the 2048 bytes at out, zero-filled after the end-of-page code: the bytes
 * decoded (0 to 2048), or -1 (a missing child, a code after 2048 bytes,
 * input ending or failing).
 */
VORN_API int vorn_vunpack1_slice(void *out, int out_size, const void *in, int in_size);
VORN_API int vorn_epwunzip_slice(void *out, int descriptor, TreeNode *root);

/* ------------------------------------------------------------------ */
/* Hooks and text                                                       */
/* ------------------------------------------------------------------ */

/*
 * Gives every slot i the code i and no function, then the four defaults:
 * vorn_hook_euc_to_ascii for VORN_HOOK_NARROW_JISX0208, the character-text
 * hooks for VORN_HOOK_NARROW_FONT and VORN_HOOK_WIDE_FONT, vorn_hook_stopcode
 * for VORN_HOOK_STOPCODE.  Cannot fail.
 */
VORN_API void vorn_initialize_hookset(Hookset *hookset);

/*
 * Stores hook->function in slot hook->code (NULL clears the slot).  0, or
 * -1 with VORN_ERR_NO_SUCH_HOOK for a code outside 0 to VORN_HOOK_COUNT - 1,
 * the hookset unchanged.
 */
VORN_API int vorn_set_hook(Hookset *hookset, const Hook *hook);

/*
 * Stores the hooks of list up to its VORN_HOOK_NONE element (at most
 * VORN_HOOK_COUNT elements are read).  0, or -1 with VORN_ERR_NO_SUCH_HOOK
 * at the first other bad code; the elements before it stay stored.
 */
VORN_API int vorn_set_hooks(Hookset *hookset, const Hook *list);

/*
 * Ready-made hooks, with the HookFunction contract; none sets vorn_error.
 * vorn_hook_euc_to_ascii: a full-width symbol, digit or Latin letter in the
 * workspace becomes its ASCII byte; anything else is cut after two bytes.
 * vorn_hook_narrow_character_text, vorn_hook_wide_character_text: the
 * appendix's alternation text for the external character argv[0], or
 * "<?>" without an appendix or a text.  vorn_hook_stopcode: -1 (the text
 * ends here) when argv[0] and argv[1] equal the current appendix subbook's
 * stop codes or, when it gives none, when argv[1] is 0 or 1; else 0.
 * vorn_hook_stopcode_mixed and vorn_hook_stopcode_dummy answer the same.
 * vorn_hook_empty empties the workspace.  The others return 0.
 */
VORN_API int vorn_hook_euc_to_ascii(Book *book, Appendix *appendix, char *workspace,
                                    HookCode code, int argc, const int *argv);
VORN_API int vorn_hook_narrow_character_text(Book *book, Appendix *appendix, char *workspace,
                                             HookCode code, int argc, const int *argv);
VORN_API int vorn_hook_wide_character_text(Book *book, Appendix *appendix, char *workspace,
                                           HookCode code, int argc, const int *argv);
VORN_API int vorn_hook_stopcode(Book *book, Appendix *appendix, char *workspace,
                                HookCode code, int argc, const int *argv);
VORN_API int vorn_hook_stopcode_mixed(Book *book, Appendix *appendix, char *workspace,
                                      HookCode code, int argc, const int *argv);
VORN_API int vorn_hook_stopcode_dummy(Book *book, Appendix *appendix, char *workspace,
                                      HookCode code, int argc, const int *argv);
VORN_API int vorn_hook_empty(Book *book, Appendix *appendix, char *workspace,
                             HookCode code, int argc, const int *argv);

/*
 * Does nothing; kept so that existing programs build and link.  The text
 * context belongs to each Book now: selecting or deselecting a subbook
 * forgets its text position, and reading calls then fail with
 * VORN_ERR_NO_PREVIOUS_CONTENT until the next vorn_seek.
 */
VORN_API void vorn_initialize_text(void);

/*
 * Sets the place in the current subbook's text file where the next
 * vorn_text, vorn_heading or vorn_rawtext starts, and resets the text
 * context.  Reads nothing and does not check the position: a bad one fails
 * the reading call.  0, or -1 with VORN_ERR_NO_CURRENT_SUBBOOK or
 * VORN_ERR_NO_START_FILE, the context unchanged.
 */
VORN_API int vorn_seek(Book *book, const Position *position);

/*
 * Interpret the entry text (vorn_text) or its heading, which ends at the
 * first line break (vorn_heading), from the seek position.  Each call
 * writes the next portion, at most max_length bytes and a NUL (text holds
 * max_length + 1 bytes), and returns its length; 0 once the entry has ended
 * (at its end escape or a stop code; a heading's later calls write nothing
 * at all).  Every character and escape goes to its hook in hookset (NULL:
 * the library's default hookset), and appendix (may be NULL) is handed to
 * the hooks.  Output that does not fit waits for the next call, so an
 * event longer than max_length never comes out.  Shift JIS mode converts
 * the text of a JIS X 0208 book.  -1 with VORN_ERR_NO_CURRENT_SUBBOOK,
 * VORN_ERR_NO_START_FILE, VORN_ERR_NO_PREVIOUS_CONTENT (no seek),
 * VORN_ERR_DIFFERENT_BOOK, VORN_ERR_DIFFERENT_SUBBOOK or
 * VORN_ERR_DIFFERENT_CONTENT (a continuation after the book, the subbook or
 * the operation changed), VORN_ERR_HOOK_WORKSPACE (a hook failed, or left
 * the workspace without a NUL), VORN_ERR_SEEK_TEXT,
 * VORN_ERR_READ_TEXT or VORN_ERR_FORMAT_TEXT (the file ends inside an entry
 * or an escape).  After a failure the text is neither terminated nor
 * converted, and the position stays: a retry meets the same event.
 */
VORN_API int vorn_text(Book *book, Appendix *appendix, Hookset *hookset,
                       char *text, int max_length);
VORN_API int vorn_heading(Book *book, Appendix *appendix, Hookset *hookset,
                          char *text, int max_length);

/*
 * Copies length bytes of the text file from the seek position into buffer,
 * uninterpreted and without a NUL; every call after one seek gives the same
 * bytes.  Returns length, fewer at the end of the file (with
 * VORN_ERR_READ_TEXT set), 0 for a length of 0 or less, or -1 with the
 * check codes of vorn_text, VORN_ERR_SEEK_TEXT or VORN_ERR_READ_TEXT.
 */
VORN_API int vorn_rawtext(Book *book, char *buffer, int length);

/* ------------------------------------------------------------------ */
/* Word search                                                          */
/* ------------------------------------------------------------------ */

/*
 * Prepare input (EUC-JP; ISO 8859-1 bytes in such a book) for the current
 * subbook's word indexes: word gets it lightly normalised, canonical also
 * folded by the chosen index's rules (case, katakana, marks, long vowels,
 * small and voiced kana), both NUL-terminated in buffers of
 * VORN_WORD_BUFFER_SIZE bytes, as 7-bit JIS X 0208 pairs (bytes in ISO
 * 8859-1).  vorn_set_endword also reverses both, for end-word indexes.  The
 * searches run them.  Returns the word class (VORN_WORD_ALPHABET,
 * VORN_WORD_KANA, VORN_WORD_OTHER), or -1 with VORN_ERR_EMPTY_WORD,
 * VORN_ERR_LONG_WORD (over 127 characters; 255 bytes in ISO 8859-1),
 * VORN_ERR_BAD_WORD_CHAR, VORN_ERR_NO_CURRENT_SUBBOOK or
 * VORN_ERR_NO_SUCH_SEARCH (no index for the class and no general one); the
 * buffers then hold nothing usable.
 */
VORN_API int vorn_set_word(Book *book, char *word, char *canonical, const char *input);
VORN_API int vorn_set_endword(Book *book, char *word, char *canonical, const char *input);

/*
 * Does nothing; kept so that existing programs build and link.  The search
 * context belongs to each Book now: selecting or deselecting a subbook
 * forgets its search (and its index walk), and vorn_hit_list then fails
 * with VORN_ERR_NO_PREVIOUS_SEARCH until the next search.
 */
VORN_API void vorn_initialize_search(void);

/*
 * 1 when the current subbook has a word index (alphabet, kana or general),
 * which word and exact-word search both use, or for vorn_have_endword_search
 * an end-word index; otherwise 0 with VORN_ERR_NO_SUCH_SEARCH or
 * VORN_ERR_NO_CURRENT_SUBBOOK.
 */
VORN_API int vorn_have_word_search(Book *book);
VORN_API int vorn_have_exactword_search(Book *book);
VORN_API int vorn_have_endword_search(Book *book);

/*
 * Start a search of the current subbook for input: keys that begin with
 * the word (vorn_search_word), keys equal to it apart from trailing blanks
 * and NULs (vorn_search_exactword), keys that end with it
 * (vorn_search_endword, in the end-word indexes).  The word's class
 * picks the alphabet, kana or general index.  In Shift JIS mode a JIS X
 * 0208 book's input is taken as Shift JIS (converted in inputword_sjis).
 * Returns 0 once the search is set up, also when nothing can match; -1 with
 * VORN_ERR_NO_CURRENT_SUBBOOK, VORN_ERR_LONG_WORD, the codes of
 * vorn_set_word, VORN_ERR_NO_SUCH_SEARCH, VORN_ERR_SEEK_TEXT,
 * VORN_ERR_READ_TEXT or VORN_ERR_FORMAT_TEXT (a bad index page, over six
 * levels).  A failed search leaves none behind.
 */
VORN_API int vorn_search_word(Book *book, const char *input);
VORN_API int vorn_search_exactword(Book *book, const char *input);
VORN_API int vorn_search_endword(Book *book, const char *input);

/*
 * Writes up to max_hits further hits of the latest search into hits, in
 * index order, and returns how many; 0 once the search is exhausted (and
 * for max_hits of 0 or less).  Each call goes on where the last stopped.
 * -1 with VORN_ERR_NO_CURRENT_SUBBOOK, VORN_ERR_NO_PREVIOUS_SEARCH,
 * VORN_ERR_DIFFERENT_BOOK, VORN_ERR_DIFFERENT_SUBBOOK, VORN_ERR_SEEK_TEXT,
 * VORN_ERR_READ_TEXT or VORN_ERR_FORMAT_TEXT (an entry past its page, an
 * unknown page id or entry type); after an error, search again.
 */
VORN_API int vorn_hit_list(Book *book, Hit *hits, int max_hits);

/*
 * The comparisons of the searches: word (NUL-terminated) against key
 * (length bytes, no NUL), bytes unsigned.  Negative when word sorts before
 * key, 0 for a match, positive after it.  vorn_match_word matches when word
 * is a prefix of key, vorn_match_exactword when key is word followed only
 * by blanks or NULs.  No errors.
 */
VORN_API int vorn_match_word(const char *word, const char *key, int length);
VORN_API int vorn_match_exactword(const char *word, const char *key, int length);

/* ------------------------------------------------------------------ */
/* Keyword and multi searches                                           */
/* ------------------------------------------------------------------ */

/*
 * Keyword search: the entries that hold every one of 1 to 5 words.
 * words is a NULL-terminated array.  Each word is prepared as by
 * vorn_set_word, but with the rule codes of the keyword index, and looked
 * up in that index as an exact word.  The hits, handed out by vorn_hit_list
 * as after any search, are the entries (text positions) that every word's
 * lookup found, once each and in order of text position; a hit's heading is
 * the one of the first word's hit for that entry.  A new search or a change
 * of subbook ends it.  Returns 0 (also when nothing matches) or -1:
 * VORN_ERR_NO_CURRENT_SUBBOOK; VORN_ERR_NO_WORDS for an empty array (or
 * NULL); VORN_ERR_TOO_MANY_WORDS for more than 5 words;
 * VORN_ERR_NO_SUCH_SEARCH without a keyword index; the word errors of
 * vorn_set_word (VORN_ERR_EMPTY_WORD, VORN_ERR_LONG_WORD,
 * VORN_ERR_BAD_WORD_CHAR) for the first word that has one; the read and
 * format errors of the index pages; VORN_ERR_NO_MEMORY.  After a failure
 * no search is left: vorn_hit_list fails with VORN_ERR_NO_PREVIOUS_SEARCH.
 * Memory holds the hits of the words only, and is released when the hits
 * have been handed out or the search ends.
 */
VORN_API int vorn_search_keyword(Book *book, const char *const words[]);

/*
 * Multi search multi_id of the current subbook: words holds one word per
 * entry (vorn_multi_entry_count of them, in entry order); NULL or a word of
 * nothing but blanks leaves its entry out, and at least one word must be
 * given.  Each word is prepared with the rule codes of the multi search and
 * looked up as an exact word in its entry's word index, or, for an entry
 * without one, its keyword index.  The hits are combined and handed out as
 * by vorn_search_keyword.  Returns 0 or -1: VORN_ERR_NO_CURRENT_SUBBOOK;
 * VORN_ERR_NO_SUCH_MULTI_ID for a number outside 0..count-1;
 * VORN_ERR_NO_WORDS when every entry is left out; VORN_ERR_NO_SUCH_SEARCH
 * when a word is given to an entry with neither index; then the errors of
 * vorn_search_keyword.
 */
VORN_API int vorn_search_multi(Book *book, int multi_id, const char *const words[]);

/* ------------------------------------------------------------------ */
/* Index walk                                                           */
/* ------------------------------------------------------------------ */

/*
 * Every leaf entry of one word index of the current subbook, in index order,
 * without a search word: the only way to reach every entry of a subbook.
 * A walk is set up with vorn_walk_index, then vorn_index_key_list hands out
 * the entries in batches until it returns 0, like vorn_hit_list.  Each
 * Book has one walk; it is independent of the search context, so
 * searches and text reads may come between the calls.  Setting up or
 * unsetting a subbook discards the walk.  Nothing is allocated.
 */

/* The indexes a walk can read. */
#define VORN_INDEX_ALPHABET_WORD     0
#define VORN_INDEX_GENERAL_WORD      1
#define VORN_INDEX_KANA_WORD         2
#define VORN_INDEX_ALPHABET_ENDWORD  3
#define VORN_INDEX_GENERAL_ENDWORD   4
#define VORN_INDEX_KANA_ENDWORD      5
#define VORN_INDEX_KEYWORD           6
#define VORN_INDEX_MULTI_WORD        7  /* of multi search multi_id, entry entry_id */
#define VORN_INDEX_MULTI_ENDWORD     8
#define VORN_INDEX_MULTI_KEYWORD     9
#define VORN_INDEX_KIND_COUNT       10

/* One leaf entry of an index. */
typedef struct IndexKey {
    Hit hit;                /* heading and text positions */
    int length;             /* bytes of key */
    int group;              /* 1: a member of a group (group leaves) */
    char key[VORN_WORD_BUFFER_SIZE]; /* the key as stored (7-bit JIS X 0208
                               pairs or ISO 8859-1 bytes, padding of fixed
                               keys included), NUL after length bytes */
} IndexKey;

/*
 * Sets up a walk of the current subbook's index of the given kind; multi_id
 * and entry_id name the multi search and its entry for the VORN_INDEX_MULTI_
 * kinds and are ignored otherwise.  Reads the index from its first page down
 * the first entry of each intermediate page to the first leaf page.
 * Returns 0, also for an index that turns out to hold no entries (an
 * intermediate page without entries, or whose first child is the page
 * itself); -1 with VORN_ERR_NO_CURRENT_SUBBOOK, VORN_ERR_BAD_ARGUMENT (kind
 * is not one of the above), VORN_ERR_NO_SUCH_SEARCH (the index is absent),
 * VORN_ERR_NO_SUCH_MULTI_ID,
 * VORN_ERR_NO_SUCH_ENTRY_ID, VORN_ERR_SEEK_TEXT / VORN_ERR_READ_TEXT (a page
 * cannot be read) or VORN_ERR_FORMAT_TEXT (an entry past its page, more
 * than six levels, which a cycle of pages also gives).  A failure leaves no
 * usable walk.
 */
VORN_API int vorn_walk_index(Book *book, int index, int multi_id, int entry_id);

/*
 * Stores up to max_keys further entries of the walk into keys and returns
 * how many it stored; 0 once the last leaf page (page id bit 0x20) has been
 * read through, or when max_keys is 0 or less.  Plain entries and the single
 * entries of group pages give one key each; a group start gives none and
 * each group member gives its own key and positions with group set, in the
 * order stored.  Leaf pages are read in page order, so a walk always ends.
 * -1 with VORN_ERR_NO_CURRENT_SUBBOOK; VORN_ERR_BAD_ARGUMENT (keys NULL with
 * max_keys above 0); VORN_ERR_NO_PREVIOUS_SEARCH (no walk
 * set up, or the set-up failed); VORN_ERR_DIFFERENT_BOOK /
 * VORN_ERR_DIFFERENT_SUBBOOK (the walk belongs to another); VORN_ERR_SEEK_TEXT
 * / VORN_ERR_READ_TEXT (the next leaf page cannot be read);
 * VORN_ERR_FORMAT_TEXT (an entry reaches past its page, an unknown entry
 * type, a page that is not a leaf page where one should follow).  Damage
 * met after some keys were stored in the call returns those keys (vorn_error
 * then already tells the damage); the walk stays at the damage, so the next
 * call meets it again and returns -1.
 */
VORN_API int vorn_index_key_list(Book *book, IndexKey *keys, int max_keys);

/* ------------------------------------------------------------------ */
/* Fonts                                                                */
/* ------------------------------------------------------------------ */

/*
 * For the bundled tools (subbook initialisation runs it): reads the header
 * of every font the current subbook lists (EB: pages of the text file;
 * EPWING: GAIJI files) and drops fonts without characters; no font is
 * selected afterwards.  0, or -1 with VORN_ERR_NO_CURRENT_SUBBOOK,
 * VORN_ERR_SEEK_TEXT or VORN_ERR_READ_TEXT (EB), VORN_ERR_OPEN_FONT or
 * VORN_ERR_READ_FONT (EPWING, and the subbook keeps no fonts until the book
 * is bound again).
 */
VORN_API int vorn_initialize_fonts(Book *book);

/*
 * Selects the narrow and the wide font of height font (VORN_FONT_16, 24, 30
 * or 48): the first of each width; one of them may be missing.  An EPWING
 * font's file is open while it is selected.  Selecting the selected height
 * again returns 0.  0, or -1 with VORN_ERR_NO_CURRENT_SUBBOOK,
 * VORN_ERR_NO_SUCH_FONT (not a font code, or no font of that height) or
 * VORN_ERR_OPEN_FONT; after a failure no font is selected.
 */
VORN_API int vorn_set_font(Book *book, FontCode font);

/*
 * Selects no font and closes EPWING font files.  Cannot fail.
 */
VORN_API void vorn_unset_font(Book *book);

/*
 * The selected height, or -1 with VORN_ERR_NO_CURRENT_SUBBOOK or
 * VORN_ERR_NO_CURRENT_FONT.
 */
VORN_API FontCode vorn_font(Book *book);

/*
 * The distinct heights among the current subbook's fonts, in table order:
 * vorn_font_list writes them into fonts (VORN_MAX_FONTS entries suffice)
 * and returns their number, or -1 with VORN_ERR_NO_CURRENT_SUBBOOK;
 * vorn_font_count returns the number, 0 with that error.  vorn_have_font:
 * 1 when a font has that height, else 0 with VORN_ERR_NO_SUCH_FONT or
 * VORN_ERR_NO_CURRENT_SUBBOOK.
 */
VORN_API int vorn_font_count(Book *book);
VORN_API int vorn_font_list(Book *book, FontCode *fonts);
VORN_API int vorn_have_font(Book *book, FontCode font);

/*
 * Narrow and wide twins: each pair differs only in the font it uses (the
 * selected narrow or wide font) and in the width it takes for a height
 * (narrow/wide dots: 16: 8/16, 24: 16/24, 30: 16/32, 48: 24/48).  Without a
 * current subbook they fail with VORN_ERR_NO_CURRENT_SUBBOOK, without a
 * selected font of their kind with VORN_ERR_NO_CURRENT_FONT.
 *
 * vorn_have_..._font: 1 when such a font is selected or listed at any
 * height; else 0 with VORN_ERR_NO_SUCH_FONT.  ..._width and ..._size: the
 * selected font's width in dots and bitmap size in bytes (width / 8 *
 * height), or -1; the ...2 forms give them for a height, -1 with
 * VORN_ERR_NO_SUCH_FONT for any other value.
 */
VORN_API int vorn_have_narrow_font(Book *book);
VORN_API int vorn_have_wide_font(Book *book);
VORN_API int vorn_narrow_font_width(Book *book);
VORN_API int vorn_wide_font_width(Book *book);
VORN_API int vorn_narrow_font_width2(FontCode font);
VORN_API int vorn_wide_font_width2(FontCode font);
VORN_API int vorn_narrow_font_size(Book *book);
VORN_API int vorn_wide_font_size(Book *book);
VORN_API int vorn_narrow_font_size2(FontCode font);
VORN_API int vorn_wide_font_size2(FontCode font);

/*
 * The file name of the selected font (EPWING books; NULL without an error
 * in EB books), or with ...2 of the first font of that height and kind
 * (NULL with VORN_ERR_NO_SUCH_FONT when there is none); valid while the
 * book stays bound.  ..._start and ..._end: the selected font's first and
 * last character code, or -1.
 */
VORN_API const char *vorn_narrow_font_filename(Book *book);
VORN_API const char *vorn_wide_font_filename(Book *book);
VORN_API const char *vorn_narrow_font_filename2(Book *book, FontCode font);
VORN_API const char *vorn_wide_font_filename2(Book *book, FontCode font);
VORN_API int vorn_narrow_font_start(Book *book);
VORN_API int vorn_wide_font_start(Book *book);
VORN_API int vorn_narrow_font_end(Book *book);
VORN_API int vorn_wide_font_end(Book *book);

/*
 * Reads the bitmap of character_number (row byte, cell byte) of the
 * selected font into bitmap, which holds the font's size in bytes: rows
 * from the top, most significant bit leftmost.  0, or -1 with
 * VORN_ERR_NO_SUCH_BITMAP (a code outside start..end, or a cell outside
 * 0x21..0x7E, 0x01..0xFE in ISO 8859-1 books), VORN_ERR_SEEK_FONT or
 * VORN_ERR_READ_FONT (the buffer's contents then undefined).
 */
VORN_API int vorn_narrow_font_character_bitmap(Book *book, int character_number, char *bitmap);
VORN_API int vorn_wide_font_character_bitmap(Book *book, int character_number, char *bitmap);

/*
 * The code n characters after (forward) or before (backward)
 * character_number in the selected font, in row-and-cell order; a negative
 * n steps the other way, 0 gives the code itself.  -1 with
 * VORN_ERR_NO_SUCH_BITMAP when the code is not the font's or a step leaves
 * the font.
 */
VORN_API int vorn_forward_narrow_font_character(Book *book, int character_number, int n);
VORN_API int vorn_forward_wide_font_character(Book *book, int character_number, int n);
VORN_API int vorn_backward_narrow_font_character(Book *book, int character_number, int n);
VORN_API int vorn_backward_wide_font_character(Book *book, int character_number, int n);

/*
 * The exact length of the XBM, XPM or GIF image that the writers below make
 * of one narrow or wide character of height font (16: narrow 198, 269 and
 * 186 bytes, wide 297, 398 and 314), so that callers can size buffers.  -1
 * with VORN_ERR_NO_SUCH_FONT for anything but 16, 24, 30 and 48.
 */
VORN_API int vorn_narrow_font_xbm_size(FontCode font);
VORN_API int vorn_narrow_font_xpm_size(FontCode font);
VORN_API int vorn_narrow_font_gif_size(FontCode font);
VORN_API int vorn_wide_font_xbm_size(FontCode font);
VORN_API int vorn_wide_font_xpm_size(FontCode font);
VORN_API int vorn_wide_font_gif_size(FontCode font);

/*
 * Write one bitmap of width x height dots (rows from the top, (width + 7) /
 * 8 bytes each, most significant bit leftmost) into out as an XBM text, an
 * XPM text (blank: clear, ".": set) or a GIF89a file (white transparent),
 * without a NUL, and return the length written.  out must be large enough
 * (the sizes above for font bitmaps).  They need no book, never fail and
 * set no error.
 */
VORN_API int vorn_bitmap_to_xbm(char *out, const char *bitmap, int width, int height);
VORN_API int vorn_bitmap_to_xpm(char *out, const char *bitmap, int width, int height);
VORN_API int vorn_bitmap_to_gif(char *out, const char *bitmap, int width, int height);

/* ------------------------------------------------------------------ */
/* Colour pictures and sounds                                           */
/* ------------------------------------------------------------------ */

/*
 * EPWING books carry colour pictures (BMP, JPEG) and sounds (WAVE, MIDI) in
 * the subbook's text file.  The text refers to them with regions:
 *
 *   1F 4D + 18 operand bytes, caption, 1F 6D    a colour picture
 *   1F 4A + 16 operand bytes, caption, 1F 6A    a sound
 *
 * The caption is ordinary text and is output.  The start escape calls
 * VORN_HOOK_COLOR_PICTURE_START with argc 3: argv[0] the kind (the type word
 * 12 09 gives VORN_MEDIA_JPEG, any other VORN_MEDIA_BMP), argv[1] and
 * argv[2] the page and offset of the picture's 8-byte "data" header; or
 * VORN_HOOK_SOUND_FILE_START with argc 5: argv[0] the kind (type byte 02
 * gives VORN_MEDIA_MIDI, any other VORN_MEDIA_WAVE), argv[1], argv[2] page
 * and offset of the sound's first byte, argv[3], argv[4] of its last byte.
 * The end escapes call VORN_HOOK_COLOR_PICTURE_END and VORN_HOOK_SOUND_FILE_END
 * with argc 0.  Pages and offsets are packed decimal in the book and handed
 * on as read: the operations below check them.  With no hook the escapes add
 * nothing to the output; inside a skip region no hook is called.
 *
 * The operations read through the book file reader, so plain, vpack and
 * EPWING-compressed text files all work, and never hold a whole object:
 * callers read an object in pieces of any size.  Every position, length
 * and header is book data and is checked: a position before page 1, an
 * offset above 2047, a missing "data" mark, an object that reaches past
 * the end of the text file (or of its area, when listing), a last byte
 * before the first or a length that does not fit an int fail with
 * VORN_ERR_FORMAT_TEXT; a failing seek or read of the text file gives
 * VORN_ERR_SEEK_TEXT or VORN_ERR_READ_TEXT.  Without a current subbook:
 * VORN_ERR_NO_CURRENT_SUBBOOK; without a text file: VORN_ERR_NO_START_FILE;
 * for a NULL where a position, buffer or list is needed, or a negative
 * offset: VORN_ERR_BAD_ARGUMENT.
 */
#define VORN_MEDIA_BMP  1
#define VORN_MEDIA_JPEG 2
#define VORN_MEDIA_WAVE 3
#define VORN_MEDIA_MIDI 4

/* One object of the colour-picture area. */
typedef struct MediaObject {
    Position position;      /* its "data" header */
    int kind;               /* VORN_MEDIA_BMP, VORN_MEDIA_JPEG, or 0 when the
                               picture begins with neither "BM" nor FF D8 */
    int length;             /* bytes of the picture file */
} MediaObject;

/*
 * The length N of the picture whose 8-byte header ("data", N as 32-bit
 * little-endian) is at position in the current subbook's text file, or -1.
 * Checks the mark and that the N bytes after the header lie in the file.
 */
VORN_API int vorn_color_picture_length(Book *book, const Position *position);

/*
 * Copies up to count bytes of that picture file, from byte offset of the
 * file on, into buffer.  Returns the number copied: count, fewer at the end
 * of the picture, 0 at or past its end (and for a count of 0 or less); -1
 * on failure (a NULL position, a negative offset or a NULL buffer with a
 * count above 0 is VORN_ERR_BAD_ARGUMENT).
 */
VORN_API int vorn_read_color_picture(Book *book, const Position *position, int offset,
                                     void *buffer, int count);

/*
 * The length of the playable file of the sound stored from first to last
 * (both inclusive, as the sound escape gives them), or -1.  kind is
 * VORN_MEDIA_WAVE or VORN_MEDIA_MIDI (another kind, or a NULL position:
 * VORN_ERR_BAD_ARGUMENT).
 * A WAVE sound is stored without the 12-byte RIFF header; its playable file
 * is that header, rebuilt ("RIFF", stored length + 4 little-endian, "WAVE"),
 * and then the stored bytes, so its length is the stored length + 12.  A
 * MIDI file is given as stored.
 */
VORN_API int vorn_sound_length(Book *book, int kind, const Position *first, const Position *last);

/*
 * Copies up to count bytes of that playable file from byte offset on into
 * buffer; returns the number copied as vorn_read_color_picture does.
 */
VORN_API int vorn_read_sound(Book *book, int kind, const Position *first, const Position *last,
                             int offset, void *buffer, int count);

/*
 * Presence tests of the current subbook's colour-picture area (index kind
 * 0xD2) and sound area (0xD8): 1, or 0 with VORN_ERR_NO_SUCH_SEARCH when
 * the subbook has none (as for an absent menu) and with
 * VORN_ERR_NO_CURRENT_SUBBOOK without a current subbook.
 */
VORN_API int vorn_have_color_picture_area(Book *book);
VORN_API int vorn_have_sound_area(Book *book);

/*
 * Walks the colour-picture area: writes up to max_count objects into list
 * and returns how many it wrote (0 at the end of the area, or when the
 * subbook has no such area), or -1.  after NULL starts with the area's
 * first object; otherwise the walk starts behind the object whose header is
 * at after (an earlier list's last position), which must lie in the area.
 * The walk ends at the end of the area or where the next 4 bytes do not
 * read "data" (the zero padding behind the last object).  An object that
 * reaches past the area's end is VORN_ERR_FORMAT_TEXT.
 */
VORN_API int vorn_color_picture_list(Book *book, const Position *after, MediaObject *list,
                                     int max_count);

/*
 * Gives the sound area's first position and its last byte's position and
 * returns 0, or -1 when the subbook has none (VORN_ERR_NO_SUCH_SEARCH, as
 * for an absent menu) or no current subbook.  Sounds have no headers in the
 * area: an object's extent is known only from the escapes that refer to it.
 */
VORN_API int vorn_sound_area(Book *book, Position *first, Position *last);

/* ------------------------------------------------------------------ */
/* Appendix                                                             */
/* ------------------------------------------------------------------ */

/*
 * Prepares a new Appendix: unbound, no subbook, empty alternation caches.
 * Call it once before any other use; it frees nothing.  Cannot fail.
 */
VORN_API void vorn_initialize_appendix(Appendix *appendix);

/*
 * Binds the record to the appendix directory path, releasing what it held
 * first: canonicalises the path, finds its catalogue (the name forms of a
 * book's) and reads its subbook directories.  Returns the number of
 * subbooks (at most VORN_SUBBOOK_LIMIT), or -1 with VORN_ERR_LONG_FILENAME
 * (path over VORN_PATH_LIMIT, canonical path over 994 bytes),
 * VORN_ERR_NO_CWD, VORN_ERR_NO_MEMORY, VORN_ERR_OPEN_APP_CATALOG or
 * VORN_ERR_READ_APP_CATALOG; the record is then unbound.
 */
VORN_API int vorn_bind_appendix(Appendix *appendix, const char *path);

/*
 * vorn_clear_appendix deselects the subbook, frees all the record owns,
 * leaves it unbound and frees the reader's slice cache.
 * vorn_suspend_appendix only deselects the subbook, closing its file.
 * Neither fails.
 */
VORN_API void vorn_clear_appendix(Appendix *appendix);
VORN_API void vorn_suspend_appendix(Appendix *appendix);

/*
 * 1 when bound, else 0; the path, or NULL; the number of subbooks, or -1;
 * vorn_appendix_subbook_list also writes the codes 0 to count - 1.  The
 * failures set VORN_ERR_APPENDIX_UNBOUND.
 */
VORN_API int vorn_is_appendix_bound(Appendix *appendix);
VORN_API const char *vorn_appendix_path(Appendix *appendix);
VORN_API int vorn_appendix_subbook_count(Appendix *appendix);
VORN_API int vorn_appendix_subbook_list(Appendix *appendix, SubbookCode *codes);

/*
 * The current appendix subbook's code (-1 with VORN_ERR_NO_CURRENT_APPSUB),
 * or the code of the first subbook whose directory is exactly directory
 * (case counts; -1 with VORN_ERR_APPENDIX_UNBOUND or
 * VORN_ERR_NO_SUCH_APPSUB).
 */
VORN_API int vorn_appendix_subbook(Appendix *appendix);
VORN_API int vorn_appendix_subbook2(Appendix *appendix, const char *directory);

/*
 * The directory name of the current appendix subbook (NULL with
 * VORN_ERR_NO_CURRENT_APPSUB) or of subbook code (NULL with
 * VORN_ERR_APPENDIX_UNBOUND or VORN_ERR_NO_SUCH_APPSUB).
 */
VORN_API const char *vorn_appendix_subbook_directory(Appendix *appendix);
VORN_API const char *vorn_appendix_subbook_directory2(Appendix *appendix, SubbookCode code);

/*
 * Makes appendix subbook code current: opens its data file (APPENDIX, or
 * DATA/FUROKU in EPWING; plain or vpack), reads its character code,
 * alternation areas and stop codes, and empties the caches.  Selecting the
 * current one again returns 0.  0, or -1 with VORN_ERR_APPENDIX_UNBOUND or
 * VORN_ERR_NO_SUCH_APPSUB (the selection unchanged), VORN_ERR_OPEN_APPENDIX,
 * VORN_ERR_SEEK_APPENDIX or VORN_ERR_READ_APPENDIX (no subbook current).
 */
VORN_API int vorn_set_appendix_subbook(Appendix *appendix, SubbookCode code);

/*
 * Closes the current appendix subbook's file and makes none current.
 */
VORN_API void vorn_unset_appendix_subbook(Appendix *appendix);

/*
 * For the bundled tools (selecting runs it): reads the current appendix
 * subbook's records again and empties the caches.  0, or -1 with
 * VORN_ERR_NO_CURRENT_APPSUB, VORN_ERR_SEEK_APPENDIX or
 * VORN_ERR_READ_APPENDIX.
 */
VORN_API int vorn_initialize_appendix_subbook(Appendix *appendix);

/*
 * Selects every appendix subbook in turn, then the one that was current
 * (or none).  0, or -1 with VORN_ERR_APPENDIX_UNBOUND or the first failing
 * selection's code.
 */
VORN_API int vorn_initialize_all_appendix_subbooks(Appendix *appendix);

/*
 * For the bundled tools (binding and selecting run it): empties both
 * alternation caches.  Cannot fail.
 */
VORN_API void vorn_initialize_alt_cache(Appendix *appendix);

/*
 * Narrow and wide twins over the current appendix subbook's narrow or wide
 * alternation area; the subbook's own character code decides the cells
 * (0x21..0x7E, or 0x01..0xFE for ISO 8859-1).  Without a current subbook
 * they fail with VORN_ERR_NO_CURRENT_APPSUB, without the area with
 * VORN_ERR_NO_SUCH_CHAR_TEXT.  vorn_have_..._alt: 1, or 0 on failure.
 * ..._start and ..._end: the area's first and last code, or 0 (never a
 * code) on failure.
 */
VORN_API int vorn_have_narrow_alt(Appendix *appendix);
VORN_API int vorn_have_wide_alt(Appendix *appendix);
VORN_API int vorn_narrow_alt_start(Appendix *appendix);
VORN_API int vorn_wide_alt_start(Appendix *appendix);
VORN_API int vorn_narrow_alt_end(Appendix *appendix);
VORN_API int vorn_wide_alt_end(Appendix *appendix);

/*
 * Copies the alternation text of character_number into text (32 bytes:
 * at most 31 and a NUL); recent codes come from a 16-entry cache.  0, or -1
 * with VORN_ERR_NO_SUCH_CHAR_TEXT (also for a code outside the area),
 * VORN_ERR_SEEK_APPENDIX or VORN_ERR_READ_APPENDIX; the subbook stays
 * current.
 */
VORN_API int vorn_narrow_alt_character_text(Appendix *appendix, int character_number, char *text);
VORN_API int vorn_wide_alt_character_text(Appendix *appendix, int character_number, char *text);

/*
 * The code n characters after (forward) or before (backward)
 * character_number in the area, as the font twins step; -1 with
 * VORN_ERR_NO_SUCH_CHAR_TEXT when the code is not in the area or a step
 * leaves it.
 */
VORN_API int vorn_forward_narrow_alt_character(Appendix *appendix, int character_number, int n);
VORN_API int vorn_forward_wide_alt_character(Appendix *appendix, int character_number, int n);
VORN_API int vorn_backward_narrow_alt_character(Appendix *appendix, int character_number, int n);
VORN_API int vorn_backward_wide_alt_character(Appendix *appendix, int character_number, int n);

/*
 * vorn_have_stopcode: 1 when the current appendix subbook gives stop codes,
 * 0 when it gives none or (with VORN_ERR_NO_CURRENT_APPSUB) there is no
 * current subbook.  vorn_stopcode: stop_code1 * 65536 + stop_code2 (0 when
 * none), or -1 with VORN_ERR_NO_CURRENT_APPSUB.
 */
VORN_API int vorn_have_stopcode(Appendix *appendix);
VORN_API int vorn_stopcode(Appendix *appendix);

/* ------------------------------------------------------------------ */
/* Languages and messages                                               */
/* ------------------------------------------------------------------ */

/*
 * For the bundled tools (binding runs it): reads the LANGUAGE file's
 * character code and language table (at most VORN_MAX_LANGUAGES), replacing
 * an earlier one.  The number of languages, or -1 with
 * VORN_ERR_BOOK_UNBOUND, VORN_ERR_OPEN_LANGUAGE, VORN_ERR_READ_LANGUAGE,
 * VORN_ERR_FORMAT_LANGUAGE (a character code outside 1..3, no languages) or
 * VORN_ERR_NO_MEMORY; the book then has no languages.
 */
VORN_API int vorn_initialize_languages(Book *book);

/*
 * The number of languages (0 without a LANGUAGE file; -1 with
 * VORN_ERR_BOOK_UNBOUND).  vorn_language_list writes their codes in table
 * order and returns the number, -1 with VORN_ERR_NO_LANGUAGE.
 * vorn_have_language: 1, or 0 with VORN_ERR_NO_LANGUAGE or
 * VORN_ERR_NO_SUCH_LANGUAGE.
 */
VORN_API int vorn_language_count(Book *book);
VORN_API int vorn_language_list(Book *book, int *codes);
VORN_API int vorn_have_language(Book *book, int code);

/*
 * The selected language's code and name (-1 or NULL with
 * VORN_ERR_NO_CURRENT_LANGUAGE), or the name of language code (NULL with
 * VORN_ERR_NO_LANGUAGE or VORN_ERR_NO_SUCH_LANGUAGE).  Names stay valid
 * while the book is bound.
 */
VORN_API int vorn_language(Book *book);
VORN_API const char *vorn_language_name(Book *book);
VORN_API const char *vorn_language_name2(Book *book, int code);

/*
 * Selects language code and loads its messages (at most VORN_MAX_MESSAGES;
 * those of language 5, stored in Shift JIS, become EUC-JP); the selected
 * language again returns at once.  Returns its number of messages, or -1
 * with VORN_ERR_NO_LANGUAGE, VORN_ERR_NO_SUCH_LANGUAGE, the codes of
 * vorn_initialize_messages, VORN_ERR_OPEN_LANGUAGE, VORN_ERR_SEEK_LANGUAGE
 * or VORN_ERR_READ_LANGUAGE; after a failure no language is selected.
 * vorn_unset_language selects none.
 */
VORN_API int vorn_set_language(Book *book, int code);
VORN_API void vorn_unset_language(Book *book);

/*
 * For the bundled tools (the first vorn_set_language runs it): reads where
 * each language's messages are and sets up the message buffer; no language
 * is selected afterwards.  language_count, or -1 with VORN_ERR_NO_LANGUAGE,
 * VORN_ERR_OPEN_LANGUAGE, VORN_ERR_SEEK_LANGUAGE, VORN_ERR_FORMAT_LANGUAGE
 * (an area under 32 bytes, the first language's header missing) or
 * VORN_ERR_NO_MEMORY.
 */
VORN_API int vorn_initialize_messages(Book *book);

/*
 * The selected language's messages: their number, their codes in file
 * order (vorn_message_list; VORN_MAX_MESSAGES entries suffice), whether one
 * has code (1, or 0 with VORN_ERR_NO_SUCH_MESSAGE), and the text of the
 * first with code (NUL-terminated, valid until vorn_set_language loads
 * another language; NULL with VORN_ERR_NO_SUCH_MESSAGE).  Without a
 * selected language: -1, 0 or NULL with VORN_ERR_NO_CURRENT_LANGUAGE.
 */
VORN_API int vorn_message_count(Book *book);
VORN_API int vorn_message_list(Book *book, int *codes);
VORN_API int vorn_have_message(Book *book, int code);
VORN_API const char *vorn_message(Book *book, int code);

/* ------------------------------------------------------------------ */
/* Multi searches, menu and copyright                                   */
/* ------------------------------------------------------------------ */

/*
 * For the bundled tools (subbook initialisation runs it): reads the current
 * subbook's multi-search pages, keeping the first VORN_MAX_MULTI_ENTRIES
 * entries of each and nothing that runs past its page.  multi_search_count,
 * or -1 with VORN_ERR_NO_CURRENT_SUBBOOK, VORN_ERR_SEEK_TEXT,
 * VORN_ERR_READ_TEXT or VORN_ERR_FORMAT_TEXT (over 7 entries announced).
 */
VORN_API int vorn_initialize_multi_search(Book *book);

/*
 * Presence of the current subbook's menu, copyright notice, graphic search
 * (no book has one) and keyword index: 1, or 0 with VORN_ERR_NO_SUCH_SEARCH
 * or VORN_ERR_NO_CURRENT_SUBBOOK.  vorn_menu and vorn_copyright fill
 * position with the page's start, for vorn_seek and vorn_text, and return
 * 0, or -1 with those codes.
 */
VORN_API int vorn_have_menu(Book *book);
VORN_API int vorn_menu(Book *book, Position *position);
VORN_API int vorn_have_copyright(Book *book);
VORN_API int vorn_copyright(Book *book, Position *position);
VORN_API int vorn_have_graphic_search(Book *book);
VORN_API int vorn_have_keyword_search(Book *book);

/*
 * Multi searches are numbered 0 to count - 1, their entries 0 to entry
 * count - 1.  vorn_have_multi_search: 1, or 0 with VORN_ERR_NO_SUCH_SEARCH
 * or VORN_ERR_NO_CURRENT_SUBBOOK.  The count and list operations (lists
 * write 0 to n - 1 and return n) fail with -1 and VORN_ERR_BOOK_UNBOUND,
 * VORN_ERR_NO_CURRENT_SUBBOOK or, given a multi_id, VORN_ERR_NO_SUCH_MULTI_ID.
 * vorn_multi_entry_label gives the entry's label: EUC-JP, valid while the
 * book is bound; in UTF-8 mode a UTF-8 copy that the next call on the book
 * overwrites.
 * NULL on those failures or VORN_ERR_NO_SUCH_ENTRY_ID.  The
 * entry presence tests give 1 when the entry has a word index (exact-word
 * search uses it too), an end-word or a keyword index, else 0 with those
 * codes or VORN_ERR_NO_SUCH_SEARCH.
 */
VORN_API int vorn_have_multi_search(Book *book);
VORN_API int vorn_multi_search_count(Book *book);
VORN_API int vorn_multi_search_list(Book *book, int *list);
VORN_API int vorn_multi_entry_count(Book *book, int multi_id);
VORN_API int vorn_multi_entry_list(Book *book, int multi_id, int *list);
VORN_API const char *vorn_multi_entry_label(Book *book, int multi_id, int entry_id);
VORN_API int vorn_multi_entry_have_word_search(Book *book, int multi_id, int entry_id);
VORN_API int vorn_multi_entry_have_exactword_search(Book *book, int multi_id, int entry_id);
VORN_API int vorn_multi_entry_have_endword_search(Book *book, int multi_id, int entry_id);
VORN_API int vorn_multi_entry_have_keyword_search(Book *book, int multi_id, int entry_id);

#ifdef __cplusplus
}
#endif

#endif /* VORN_H */
