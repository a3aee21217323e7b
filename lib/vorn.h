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

/* The code of the most recent failure; 0 at load. */
VORN_API extern int vorn_error;

/* The message of vorn_error; "unknown error" for a code outside 0..60. */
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
    /* Colour-picture area (index kind 0xD2) and sound area (0xD8) of the
     * text file: first page (0: absent) and number of pages. */
    int color_picture_page;
    int color_picture_page_count;
    int sound_page;
    int sound_page_count;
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
/* Colour pictures and sound files (see "Colour pictures and sounds"). */
#define VORN_HOOK_COLOR_PICTURE_START    42
#define VORN_HOOK_COLOR_PICTURE_END      43
#define VORN_HOOK_SOUND_FILE_START       44
#define VORN_HOOK_SOUND_FILE_END         45
#define VORN_HOOK_COUNT                  46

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
/* Colour pictures and sounds                                           */
/* ------------------------------------------------------------------ */

/*
 * Version of this interface.  3.0: colour pictures and sounds; the Subbook
 * record and the Hookset grew (46 hook slots), so programs built against
 * 2.x must be rebuilt.
 */
#define VORN_VERSION_MAJOR 3
#define VORN_VERSION_MINOR 0
#define VORN_VERSION_PATCH 0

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
 * VORN_ERR_NO_CURRENT_SUBBOOK; without a text file: VORN_ERR_NO_START_FILE.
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
 * on failure (a negative offset is VORN_ERR_SEEK_TEXT).
 */
VORN_API int vorn_read_color_picture(Book *book, const Position *position, int offset,
                                     void *buffer, int count);

/*
 * The length of the playable file of the sound stored from first to last
 * (both inclusive, as the sound escape gives them), or -1.  kind is
 * VORN_MEDIA_WAVE or VORN_MEDIA_MIDI (another kind: VORN_ERR_FORMAT_TEXT).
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
/* UTF-8 output and external-character maps                             */
/* ------------------------------------------------------------------ */

/*
 * Kanji mode 3: UTF-8.  Set kanji_mode to it, or let set_kanji_mode find
 * the environment variable VORN_UTF8 set to anything but empty or "0"
 * (which wins over VORN_SJIS; without it VORN_SJIS decides as before).
 * In this mode text and headings, subbook titles, messages, multi-search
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
 * labels are converted copies that the next call of the same operation
 * overwrites; alternation text is cut before a character that would not fit
 * its 32 bytes.  Search words are taken in UTF-8 and put into the book's
 * code before word preparation; a character that code cannot hold, and
 * that no map gives (below), is VORN_ERR_BAD_WORD_CHAR.
 */
#define VORN_KANJI_UTF8 3

#define VORN_ERR_OPEN_MAP            63
#define VORN_ERR_NO_MAP              64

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
 * does not fit, VORN_ERR_NO_CURRENT_SUBBOOK.  It does not load the map.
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
 * reason.  NULL (the default) reports nothing.  Process-wide.
 */
VORN_API void vorn_set_gaiji_map_warning(void (*function)(const char *file, int line, const char *why));

#ifdef __cplusplus
}
#endif

#endif /* VORN_H */
