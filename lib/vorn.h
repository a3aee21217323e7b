/*
 * vorn.h - the Vorn library (vorn237): reading EB/EBG/EBXA and EPWING
 * CD-ROM reference books.
 *
 * One header for the whole interface.  Valid C and C++.
 *
 * Conventions: an int operation returns -1 on failure, a pointer operation
 * NULL, a presence test 0; every failure sets vorn_error and success never
 * clears it.  Records are owned by the caller; what they point to is owned
 * by the library.  The library is single-threaded.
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

/* ------------------------------------------------------------------ */
/* Error codes                                                          */
/* ------------------------------------------------------------------ */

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

/* The code of the most recent failure; 0 at load. */
VORN_API extern int vorn_error;

/* The message of vorn_error; "unknown error" for a code outside 0..62. */
VORN_API const char *vorn_error_message(void);
/* The message of the given code; never fails, never changes vorn_error. */
VORN_API const char *vorn_error_message2(ErrorCode code);

/* Big-endian and packed-decimal field readers; no checks, no errors. */
VORN_API int vorn_uint1(const void *p);
VORN_API int vorn_uint2(const void *p);
VORN_API int vorn_uint4(const void *p); /* full 32 bits: take as unsigned */
VORN_API int vorn_bcd2(const void *p);
VORN_API int vorn_bcd4(const void *p);
VORN_API int vorn_bcd6(const void *p);

/* ------------------------------------------------------------------ */
/* Limits and small enumerations                                        */
/* ------------------------------------------------------------------ */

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

typedef int DiscCode;
#define VORN_DISC_EB     0
#define VORN_DISC_EPWING 1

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

/* Kanji output mode. */
#define VORN_KANJI_EUC  1
#define VORN_KANJI_SJIS 2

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

typedef int FontCode;
#define VORN_FONT_16 16
#define VORN_FONT_24 24
#define VORN_FONT_30 30
#define VORN_FONT_48 48

typedef int SubbookCode;

/* ------------------------------------------------------------------ */
/* Records                                                              */
/* ------------------------------------------------------------------ */

typedef struct TreeNode TreeNode;
struct TreeNode {
    int node_kind;          /* VORN_NODE_... */
    int value;              /* leaf value; 256 for the end-of-page leaf */
    int frequency;
    TreeNode *child_one;
    TreeNode *child_zero;
};

/* State of one opened book data file (plain, vpack or EPWING). */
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
    void *decoder;          /* library-private: EPWING fast page decoder */
} BookFile;

typedef struct Position {
    int page;               /* 2048-byte page, from 1 */
    int offset;             /* 0..2047 */
} Position;

typedef struct Hit {
    Position heading;
    Position text;
} Hit;

typedef struct MultiEntry {
    char label[32];
    int word_page;
    int endword_page;
    int keyword_page;
} MultiEntry;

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
} Subbook;

typedef struct Language {
    int code;
    int message_offset;
    int message_count;
    char name[16];
} Language;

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
} Book;

typedef struct AltCacheEntry {
    int code;               /* -1: empty */
    char text[32];
} AltCacheEntry;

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
#define VORN_HOOK_COUNT                  42

typedef int (*HookFunction)(Book *book, Appendix *appendix, char *workspace,
                            HookCode code, int argc, const int *argv);

typedef struct Hook {
    HookCode code;
    HookFunction function;
} Hook;

typedef struct Hookset {
    Hook hooks[VORN_HOOK_COUNT];
} Hookset;

/* ------------------------------------------------------------------ */
/* File names                                                           */
/* ------------------------------------------------------------------ */

VORN_API int vorn_canonicalize_filename(char *name);
VORN_API int vorn_catalog_filename(Book *book);
VORN_API int vorn_appendix_catalog_filename(Appendix *appendix);
VORN_API int vorn_fix_filename(Book *book, char *name);
VORN_API int vorn_fix_appendix_filename(Appendix *appendix, char *name);

/* ------------------------------------------------------------------ */
/* Binding                                                              */
/* ------------------------------------------------------------------ */

VORN_API void vorn_initialize(Book *book);
VORN_API int vorn_bind(Book *book, const char *path);
VORN_API void vorn_suspend(Book *book);
VORN_API void vorn_clear(Book *book);
VORN_API int vorn_is_bound(Book *book);
VORN_API const char *vorn_path(Book *book);
VORN_API DiscCode vorn_disc_type(Book *book);
VORN_API CharacterCode vorn_character_code(Book *book);

/* ------------------------------------------------------------------ */
/* Subbooks                                                             */
/* ------------------------------------------------------------------ */

VORN_API int vorn_set_subbook(Book *book, SubbookCode code);
VORN_API void vorn_unset_subbook(Book *book);
VORN_API int vorn_initialize_subbook(Book *book);
VORN_API int vorn_initialize_all_subbooks(Book *book);
VORN_API int vorn_subbook_count(Book *book);
VORN_API int vorn_subbook_list(Book *book, SubbookCode *codes);
VORN_API SubbookCode vorn_subbook(Book *book);
VORN_API const char *vorn_subbook_title(Book *book);
VORN_API const char *vorn_subbook_title2(Book *book, SubbookCode code);
VORN_API const char *vorn_subbook_directory(Book *book);
VORN_API const char *vorn_subbook_directory2(Book *book, SubbookCode code);

/* ------------------------------------------------------------------ */
/* Character codes and kanji mode                                       */
/* ------------------------------------------------------------------ */

VORN_API extern int kanji_mode;
VORN_API extern char title_sjis[1024];
VORN_API extern char inputword_sjis[1024];

VORN_API int set_kanji_mode(void);
VORN_API char *euc2sjis(char *s);
VORN_API char *sjis_to_euc(char *s);
VORN_API void vorn_sjis_to_euc(char *dst, const char *src);
VORN_API void vorn_jisx0208_to_euc(char *dst, const char *src);

/* ------------------------------------------------------------------ */
/* Book file reader                                                     */
/* ------------------------------------------------------------------ */

VORN_API int vorn_zopen(BookFile *file, const char *name);
VORN_API int vorn_zopen2(BookFile *file, const char *name);
VORN_API int vorn_zread(BookFile *file, int descriptor, void *buffer, int count);
VORN_API int vorn_zlseek(BookFile *file, int descriptor, int offset, int origin);
VORN_API void vorn_zclose(BookFile *file, int descriptor);
VORN_API void vorn_zclear(void);
VORN_API int vorn_read_all(int descriptor, void *buffer, int count);
VORN_API int vorn_vunpack1_slice(void *out, int out_size, const void *in, int in_size);
VORN_API int vorn_epwunzip_slice(void *out, int descriptor, TreeNode *root);

/* ------------------------------------------------------------------ */
/* Hooks and text                                                       */
/* ------------------------------------------------------------------ */

VORN_API void vorn_initialize_hookset(Hookset *hookset);
VORN_API int vorn_set_hook(Hookset *hookset, const Hook *hook);
VORN_API int vorn_set_hooks(Hookset *hookset, const Hook *list);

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

VORN_API void vorn_initialize_text(void);
VORN_API int vorn_seek(Book *book, const Position *position);
VORN_API int vorn_text(Book *book, Appendix *appendix, Hookset *hookset,
                       char *text, int max_length);
VORN_API int vorn_heading(Book *book, Appendix *appendix, Hookset *hookset,
                          char *text, int max_length);
VORN_API int vorn_rawtext(Book *book, char *buffer, int length);

/* ------------------------------------------------------------------ */
/* Word search                                                          */
/* ------------------------------------------------------------------ */

VORN_API int vorn_set_word(Book *book, char *word, char *canonical, const char *input);
VORN_API int vorn_set_endword(Book *book, char *word, char *canonical, const char *input);

VORN_API void vorn_initialize_search(void);
VORN_API int vorn_have_word_search(Book *book);
VORN_API int vorn_have_exactword_search(Book *book);
VORN_API int vorn_have_endword_search(Book *book);
VORN_API int vorn_search_word(Book *book, const char *input);
VORN_API int vorn_search_exactword(Book *book, const char *input);
VORN_API int vorn_search_endword(Book *book, const char *input);
VORN_API int vorn_hit_list(Book *book, Hit *hits, int max_hits);
VORN_API int vorn_match_word(const char *word, const char *key, int length);
VORN_API int vorn_match_exactword(const char *word, const char *key, int length);

/* ------------------------------------------------------------------ */
/* Fonts                                                                */
/* ------------------------------------------------------------------ */

VORN_API int vorn_initialize_fonts(Book *book);
VORN_API int vorn_set_font(Book *book, FontCode font);
VORN_API void vorn_unset_font(Book *book);
VORN_API FontCode vorn_font(Book *book);
VORN_API int vorn_font_count(Book *book);
VORN_API int vorn_font_list(Book *book, FontCode *fonts);
VORN_API int vorn_have_font(Book *book, FontCode font);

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
VORN_API const char *vorn_narrow_font_filename(Book *book);
VORN_API const char *vorn_wide_font_filename(Book *book);
VORN_API const char *vorn_narrow_font_filename2(Book *book, FontCode font);
VORN_API const char *vorn_wide_font_filename2(Book *book, FontCode font);
VORN_API int vorn_narrow_font_start(Book *book);
VORN_API int vorn_wide_font_start(Book *book);
VORN_API int vorn_narrow_font_end(Book *book);
VORN_API int vorn_wide_font_end(Book *book);
VORN_API int vorn_narrow_font_character_bitmap(Book *book, int character_number, char *bitmap);
VORN_API int vorn_wide_font_character_bitmap(Book *book, int character_number, char *bitmap);
VORN_API int vorn_forward_narrow_font_character(Book *book, int character_number, int n);
VORN_API int vorn_forward_wide_font_character(Book *book, int character_number, int n);
VORN_API int vorn_backward_narrow_font_character(Book *book, int character_number, int n);
VORN_API int vorn_backward_wide_font_character(Book *book, int character_number, int n);

VORN_API int vorn_narrow_font_xbm_size(FontCode font);
VORN_API int vorn_narrow_font_xpm_size(FontCode font);
VORN_API int vorn_narrow_font_gif_size(FontCode font);
VORN_API int vorn_wide_font_xbm_size(FontCode font);
VORN_API int vorn_wide_font_xpm_size(FontCode font);
VORN_API int vorn_wide_font_gif_size(FontCode font);
VORN_API int vorn_bitmap_to_xbm(char *out, const char *bitmap, int width, int height);
VORN_API int vorn_bitmap_to_xpm(char *out, const char *bitmap, int width, int height);
VORN_API int vorn_bitmap_to_gif(char *out, const char *bitmap, int width, int height);

/* ------------------------------------------------------------------ */
/* Appendix                                                             */
/* ------------------------------------------------------------------ */

VORN_API void vorn_initialize_appendix(Appendix *appendix);
VORN_API int vorn_bind_appendix(Appendix *appendix, const char *path);
VORN_API void vorn_clear_appendix(Appendix *appendix);
VORN_API void vorn_suspend_appendix(Appendix *appendix);
VORN_API int vorn_is_appendix_bound(Appendix *appendix);
VORN_API const char *vorn_appendix_path(Appendix *appendix);
VORN_API int vorn_appendix_subbook_count(Appendix *appendix);
VORN_API int vorn_appendix_subbook_list(Appendix *appendix, SubbookCode *codes);
VORN_API int vorn_appendix_subbook(Appendix *appendix);
VORN_API int vorn_appendix_subbook2(Appendix *appendix, const char *directory);
VORN_API const char *vorn_appendix_subbook_directory(Appendix *appendix);
VORN_API const char *vorn_appendix_subbook_directory2(Appendix *appendix, SubbookCode code);
VORN_API int vorn_set_appendix_subbook(Appendix *appendix, SubbookCode code);
VORN_API void vorn_unset_appendix_subbook(Appendix *appendix);
VORN_API int vorn_initialize_appendix_subbook(Appendix *appendix);
VORN_API int vorn_initialize_all_appendix_subbooks(Appendix *appendix);

VORN_API void vorn_initialize_alt_cache(Appendix *appendix);
VORN_API int vorn_have_narrow_alt(Appendix *appendix);
VORN_API int vorn_have_wide_alt(Appendix *appendix);
VORN_API int vorn_narrow_alt_start(Appendix *appendix);
VORN_API int vorn_wide_alt_start(Appendix *appendix);
VORN_API int vorn_narrow_alt_end(Appendix *appendix);
VORN_API int vorn_wide_alt_end(Appendix *appendix);
VORN_API int vorn_narrow_alt_character_text(Appendix *appendix, int character_number, char *text);
VORN_API int vorn_wide_alt_character_text(Appendix *appendix, int character_number, char *text);
VORN_API int vorn_forward_narrow_alt_character(Appendix *appendix, int character_number, int n);
VORN_API int vorn_forward_wide_alt_character(Appendix *appendix, int character_number, int n);
VORN_API int vorn_backward_narrow_alt_character(Appendix *appendix, int character_number, int n);
VORN_API int vorn_backward_wide_alt_character(Appendix *appendix, int character_number, int n);
VORN_API int vorn_have_stopcode(Appendix *appendix);
VORN_API int vorn_stopcode(Appendix *appendix);

/* ------------------------------------------------------------------ */
/* Languages and messages                                               */
/* ------------------------------------------------------------------ */

VORN_API int vorn_initialize_languages(Book *book);
VORN_API int vorn_language_count(Book *book);
VORN_API int vorn_language_list(Book *book, int *codes);
VORN_API int vorn_have_language(Book *book, int code);
VORN_API int vorn_language(Book *book);
VORN_API const char *vorn_language_name(Book *book);
VORN_API const char *vorn_language_name2(Book *book, int code);
VORN_API int vorn_set_language(Book *book, int code);
VORN_API void vorn_unset_language(Book *book);
VORN_API int vorn_initialize_messages(Book *book);
VORN_API int vorn_message_count(Book *book);
VORN_API int vorn_message_list(Book *book, int *codes);
VORN_API int vorn_have_message(Book *book, int code);
VORN_API const char *vorn_message(Book *book, int code);

/* ------------------------------------------------------------------ */
/* Multi searches, menu and copyright                                   */
/* ------------------------------------------------------------------ */

VORN_API int vorn_initialize_multi_search(Book *book);
VORN_API int vorn_have_menu(Book *book);
VORN_API int vorn_menu(Book *book, Position *position);
VORN_API int vorn_have_copyright(Book *book);
VORN_API int vorn_copyright(Book *book, Position *position);
VORN_API int vorn_have_graphic_search(Book *book);
VORN_API int vorn_have_keyword_search(Book *book);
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

#ifdef __cplusplus
}
#endif

#endif /* VORN_H */
