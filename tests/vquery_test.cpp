// vquery as a whole process: command lines on standard input, standard
// output and standard error compared whole.  When standard input is not a
// terminal the shell shows no prompt and does not echo what it read, so a
// session's output is what the commands printed, one after the other.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "appendix_writer.h"
#include "book_writer.h"
#include "font_writer.h"
#include "index_writer.h"
#include "multi_writer.h"
#include "process.h"
#include "text_file_writer.h"
#include "text_writer.h"
#include "vorn.h"

using namespace vorn_test;

namespace {

// ASCII letters, digits and blanks as full-width JIS X 0208 pairs.
std::string wide_ascii(const std::string &ascii) {
    // Row 0x23 of JIS X 0208 holds digits and letters at the same second byte as ASCII, so 'a'
    // (0x61) becomes 0x23 0x61, and a blank becomes 0x21 0x21. Punctuation does not follow this
    // rule, so callers must keep to letters, digits and blanks.
    std::string out;
    for (char c : ascii) {
        if (c == ' ') {
            out += "\x21\x21";
        } else {
            out += char(0x23);
            out += c;
        }
    }
    return out;
}

// English text shown narrow: the shell prints it as ASCII.
EntryText &narrow(EntryText &text, const std::string &ascii) {
    // Wraps the text in the narrow start and end codes. It appends to the entry it is given and
    // returns it, so calls can be chained on one entry, and each call opens and closes its own
    // narrow stretch.
    return text.narrow_start().raw(wide_ascii(ascii)).narrow_end();
}
EntryText narrow_entry(const std::string &ascii) {
    // Starts a new entry, usually with its heading line. The caller adds the newline and the end
    // mark, because some entries in these books go on with references, keywords or external
    // characters before they end.
    EntryText e;
    narrow(e, ascii);
    return e;
}

// The text of the long entry: digits, 17 full chunks of 2047 and 100 more.
std::string long_text() {
    std::string s;
    // Makes 17 * 2047 + 100 = 34899 digits. A chunk of 2047 moves the digit pattern by 7, so a
    // chunk shown twice, left out or cut at the wrong place changes the text and the comparison
    // fails. The long entry puts "long" and a newline in front, so its 18th and last chunk holds
    // 105 characters.
    for (int i = 0; i < 17 * 2047 + 100; ++i) s += char('0' + i % 10);
    return s;
}

// The bitmap expected for the first narrow font character. It is built with the same width, height
// and index 0 that the listing test uses for 0xA121, so the two tests agree on what that glyph
// looks like.
const std::string narrow_font_a121 = pattern_bitmap(8, 16, 0);

// The test book: subbook DICT with entries, word and end-word indexes,
// menu, copyright and 16-dot fonts; subbook 2ND with nothing but its index
// table; an appendix with alternation text for some external characters.
struct ShellBook {
    // Everything the tests write goes below this directory, and it is also the working directory
    // of the processes that run() starts. Relative names in a test, such as a directory called
    // "~", therefore land here too.
    TempDir dir;
    std::string book;
    std::string appendix;
    std::string home;
    // Pages are known only after the entries are appended, so the constructor fills these in.
    // Tests build their expected hit lines and content commands from them and do not write page
    // numbers by hand.
    Position abc{}, abc2{}, abc3{}, abc4{}, abd{}, longest{}, kana{}, stop{};

    ShellBook() {
        book = dir.path + "/book";
        appendix = dir.path + "/appendix";
        home = dir.path + "/home";
        // The shell gets a home of its own, so a real user's init file and history cannot change a
        // test. The empty history file must exist, since a missing one puts a warning on standard
        // error, which most tests compare with an empty string.
        make_directories(home);
        write_file(home + "/.vorn_hist", "");

        TextFileBuilder file;
        // append() gives the page where the bytes were put, and an entry is addressed at offset 0
        // of that page. Entries must be appended before the indexes that point to them, because
        // the index entries need these pages.
        auto add = [&](const EntryText &e) { return Position{file.append(e.bytes()), 0}; };
        // This entry has one of each thing the shell shows as a tag. The reference goes to page
        // 26, offset 752, which the shell prints in hexadecimal as 1a:2f0. The picture carries 3:4
        // and the link 5:6, and the sound has no position and shows as 0:0.
        EntryText first = narrow_entry("abc");
        first.newline();
        narrow(first, "see ").reference_start();
        narrow(first, "abd").reference_end(26, 752);
        first.picture_start().picture_end(3, 4).sound_start().sound_end().link_start().link_end(5, 6);
        // Two narrow and two wide external characters, of which the appendix below knows one of
        // each width. One line of output therefore shows both a replaced character and one left as
        // a tag, for both widths.
        first.narrow_start().external(0xA121).external(0xA122).narrow_end().external(0xB121).external(0xB122);
        // There is no newline before the end mark here, unlike in the short entries below. The
        // content command still ends its output with a newline, while the JSON text of this entry
        // has none, and tests check both.
        first.end();
        abc = add(first);
        abc2 = add(narrow_entry("abc two").newline().end());
        abc3 = add(narrow_entry("abc three").newline().end());
        abc4 = add(narrow_entry("abc four").newline().end());
        abd = add(narrow_entry("abd").newline().end());
        // A five character heading line, "long" and its newline, comes before the digits. Expected
        // texts that start at a chunk border must subtract those 5: chunk 2 begins at digit 2047 -
        // 5 = 2042.
        EntryText big = narrow_entry("long");
        big.newline();
        narrow(big, long_text()).end();
        longest = add(big);
        kana = add(EntryText().text("かな").newline().text("日本語の本文").newline().end());
        // The keyword start with argument 0x0100 sits between "before" and "after". With the stop
        // code 0x1f410100 the text ends there, and without it both words are shown joined, as
        // "beforeafter".
        EntryText halt = narrow_entry("stop");
        halt.newline();
        narrow(halt, "before").keyword_start(0x0100);
        narrow(halt, "after").keyword_end().newline().end();
        stop = add(halt);

        // ABC leads to four entries, and the first of them is indexed twice in a row. A search for
        // abc thus gives five hits with the second a repeat of the first, which tests how repeats
        // are numbered and hidden.
        std::vector<WordEntry> words = {
            {full_width("ABC"), abc, abc, {}},     {full_width("ABC"), abc, abc, {}},
            {full_width("ABC"), abc2, abc2, {}},   {full_width("ABC"), abc3, abc3, {}},
            {full_width("ABC"), abc4, abc4, {}},   {full_width("ABD"), abd, abd, {}},
            {full_width("LONG"), longest, longest, {}}, {jis(euc("かな")), kana, kana, {}},
            {full_width("STOP"), stop, stop, {}},
        };
        // The end-word index holds the same entries under keys turned round pair by pair, so ABD
        // is filed as DBA. Looking for words that end in D is then a search for keys that begin
        // with D. Whole pairs are moved, since swapping single bytes would make other characters.
        std::vector<WordEntry> endwords;
        for (WordEntry e : words) {
            e.key = reversed_pairs(e.key);
            endwords.push_back(e);
        }
        file.add_index_entry({0x01, unsigned(file.append(narrow_entry("the menu").newline().end().bytes()))});
        file.add_index_entry({0x02, unsigned(file.append(narrow_entry("copyright").end().bytes()))});
        // Three narrow glyphs from 0xA121 and two wide ones from 0xB121, all 16 dots high. The
        // valid font ids are therefore ha121 to ha123 and zb121 to zb122, and ha124 is the first
        // one past the end.
        file.add_index_entry({0xF1, unsigned(file.append(font_area(pattern_font(8, 16, 0xA121, 3))))});
        file.add_index_entry({0xF2, unsigned(file.append(font_area(pattern_font(16, 16, 0xB121, 2))))});
        add_word_index(file, IndexEntry{0x91}, words);
        add_word_index(file, IndexEntry{0x71}, endwords);

        // The order of this list gives the subbook numbers: DICT is 1 and 2ND is 2. With two
        // subbooks in the catalog none is selected at start, so a session must select one before
        // it searches.
        write_catalog(book, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}, {jis(euc("第二")), "2ND"}});
        write_book_file(book, "DICT/START", file.build());
        write_book_file(book, "2ND/START", index_table_page({}));

        // The narrow table begins at 0xA121 and holds one text, so 0xA122 lies past its end. The
        // wide table begins at 0xB122, so 0xB121 lies before its start. No stop code comes from
        // the appendix, which leaves the stop-code variable as the one the tests set.
        AppendixSubbookSpec spec;
        spec.directory = "DICT";
        spec.narrow = AltArea{0xA121, {"x"}};
        spec.wide = AltArea{0xB122, {"W"}};
        spec.has_stop_page = false;
        write_appendix(appendix, VORN_DISC_EB, {spec});
    }

    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        // A name without "=", such as PAGER, means that the variable is to be absent from the
        // process, so settings of the machine running the tests do not leak in. INPUTRC points to
        // /dev/null to keep a user's key bindings out.
        std::vector<std::string> env = {"HOME=" + home, "TERM=dumb", "VORN_SJIS=0", "VORN_UTF8", "PAGER", "VORN_PAGER",
                                        "NO_COLOR",
                                        "INPUTRC=/dev/null", "COLUMNS=100000", "LINES=25",
                                        // EUC-JP and Shift JIS bytes are typed in a locale that is not UTF-8.
                                        "LC_ALL=C"};
        // The extras come last so that they replace a default of the same name. A test passes
        // "LC_ALL=C.UTF-8" to change the locale, or plain "HOME" to take the home directory away.
        for (std::string &e : extra) env.push_back(std::move(e));
        return env;
    }

    ProcessResult run(const std::vector<std::string> &args, const std::vector<std::string> &lines,
                      std::vector<std::string> extra_env = {}) const {
        // Runs the real vquery program with the lines as its standard input, each ended by a
        // newline, including the last. Nothing is added to the arguments: a test that wants the
        // init file ignored has to pass -q itself.
        std::vector<std::string> argv = {VORN_VQUERY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string input;
        for (const std::string &l : lines) input += l + "\n";
        return run_process(argv, input, environment(std::move(extra_env)), dir.path);
    }
};

// One command line and exactly what it prints on standard output, newlines included. A command
// that prints nothing has an empty output and still has to be listed, because the same steps also
// form the input.
struct Step {
    std::string command;
    std::string output;
};

// The standard output of a session: the outputs of its commands.
std::string transcript(const std::vector<Step> &steps) {
    // Since the shell does not echo a piped command, joining the outputs gives the whole expected
    // session. A command that prints too much or too little shifts all that follows, so the first
    // difference points to the step at fault.
    std::string out;
    for (const Step &s : steps) out += s.output;
    return out;
}

// The input side of the same steps. Taking commands and outputs from one list keeps them in step
// when a line is added or moved.
std::vector<std::string> commands(const std::vector<Step> &steps) {
    std::vector<std::string> lines;
    for (const Step &s : steps) lines.push_back(s.command);
    return lines;
}

// Runs the steps on the book (first subbook selected when select_first).
void expect_session(const ShellBook &b, const std::vector<Step> &steps, bool with_appendix = true,
                    const std::string &expected_err = "", std::vector<std::string> env = {}) {
    // The book has two subbooks, so a session starts with none selected, and steps that need one
    // begin with "select 1". Nothing is sent after the last step: the end of the input ends the
    // shell, which must then return 0 even if commands reported errors.
    std::vector<std::string> args = {"-q", b.book};
    if (with_appendix) args.push_back(b.appendix);
    ProcessResult r = b.run(args, commands(steps), std::move(env));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, transcript(steps));
    EXPECT_EQ(r.err, expected_err);
}

// The listing is compared byte for byte, spacing and order included. Adding a command to the
// shell, or rewording its description, means changing this text as well.
const char help_listing[] =
    " book [directory [appendix]] - Set a book directory\n"
    " info                   - Show information of the selected book\n"
    " list                   - List all dictionaries in the selected book\n"
    " select subbook         - Select a subbook\n"
    " subinfo                - Show information of the selected subbook\n"
    " copyright              - Show copyright of the selected subbook\n"
    " menu                   - Show the menu of the selected subbook\n"
    " search pattern [offset] - Search for a word\n"
    " content entry [offset] - Display contents of entry\n"
    " keyword word...        - Search for entries with all the keywords\n"
    " lookup query...        - Look up a word as typed: ranked entries, with reasons\n"
    " multiinfo              - Show the multi searches of the selected subbook\n"
    " multi id word...       - Search by a multi search, a word per entry\n"
    " font [id]              - Display the bitmap of gaiji\n"
    " show [variable]        - Show the value of variables\n"
    " set variable value     - Set a variable to the value\n"
    " unset varialbe...      - Unset variables\n"
    " help                   - Show this message\n"
    " kmode [sjis|euc|utf8]  - Set or show kanji mode\n"
    " pager [pager_name|on|off] - Set or show pager mode\n"
    " color [foreColor [backColor]] or [on|off] \n"
    " - \tSet or show color mode : bla blu gre red yel pur cya whi\n"
    " quit                   - Quit program\n"
    " follow reference       - Show the entry of a reference of the last content\n"
    " media                  - List colour pictures and sounds of the selected subbook\n"
    " save [-f] object file  - Save a colour picture or sound to a file\n";

// The variables of a fresh shell in the order in which show prints them. One that is set later is
// listed before these, and one whose name begins with an underscore is left out of the list,
// though it can be shown by name.
const char startup_variables[] =
    "version\tvquery 1.3 (with Vorn 2.3)\n"
    "max-text\t32768\n"
    "max-hits\t256\n"
    "search-method\tglob\n"
    "prompt\tvquery> \n";
// After the variables, show names the kanji mode (EUC with VORN_SJIS=0).
const char kanji_mode_line[] = "(kanji mode)\tEUC\n";

// ---------------------------------------------------------------------------
// Command line

TEST(VqueryCommandLine, HelpVersionAndErrors) {
    ShellBook b;
    const std::string usage =
        "Usage: vquery [option...] [book-directory [appendix-directory]]\n"
        "Options:\n"
        "  -q, --no-init-file    ignore user init file\n"
        "  -h, --help            show this message\n"
        "  -v, --version         show version number\n"
        "  -w, --word=WORD       print the entries of WORD and exit (repeatable)\n"
        "  -s, --subbook=SUBBOOK select SUBBOOK (number or directory name)\n"
        "  -m, --method=METHOD   lookup (default), exact, word, endword, glob or keyword search\n"
        "  -a, --appendix=DIR    appendix directory\n"
        "  -e, --execute=COMMAND run COMMAND and exit (repeatable)\n"
        "      --json            print the entries of -w as JSON Lines\n"
        "  -g, --gaiji-map FILE  map external characters to Unicode by FILE\n";
    // The usage text goes to standard error with status 0, even though it was asked for. "--he"
    // checks that a long option may be shortened while it stays unambiguous, and "-qh" that short
    // options may be joined.
    for (const char *option : {"-h", "--help", "--he", "-qh"}) {
        ProcessResult r = b.run({option}, {});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.err, usage) << option;
    }
    for (const char *option : {"-v", "--version", "--vers"}) {
        ProcessResult r = b.run({option}, {});
        EXPECT_EQ(r.status, 0);
        // The first line alone is compared, because the text after it may change. That line has 27
        // characters with its newline, so a size above 30 shows that something more follows.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "vquery 1.3 (with Vorn 2.3)\n") << option;
        EXPECT_GT(r.out.size(), 30u);
        EXPECT_EQ(r.err, "");
    }
    // The last argument names the program to start, while the first word of the command line is
    // what the program sees as its own name. Messages must begin with that name, "./vq" here, and
    // not with the path of the program.
    ProcessResult r = run_process({"./vq", "-x"}, "", b.environment(), b.dir.path, VORN_VQUERY);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "./vq: invalid option -- 'x'\nTry `./vq --help' for more information.\n");
    r = run_process({"./vq", "a", "b", "c"}, "", b.environment(), b.dir.path, VORN_VQUERY);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "./vq: too many arguments\nTry `./vq --help' for more information.\n");
    // "--" ends the options: "-v" is then the book directory.
    r = b.run({"-q", "--", "-v"}, {});
    // A bad directory at start is only a warning for the interactive shell: it goes on without a
    // book and ends with status 0. A one-shot look-up with a bad directory ends with status 2
    // instead.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Warning: invalid book directory: -v\nWarning: you should specify a book directory first\n");
}

TEST(VqueryStartUp, VariablesWarningsAndHistoryFile) {
    ShellBook b;
    ProcessResult r = b.run({"-q"}, {"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("Warning: you should specify a book directory first\n") +
                         transcript({{"show", std::string(startup_variables) + kanji_mode_line}}));
    EXPECT_EQ(r.err, "");

    // Both directories are checked and each gets its own warning. The third line follows because
    // no book was bound in the end.
    r = b.run({"-q", b.dir.path + "/missing", b.dir.path + "/none"}, {});
    EXPECT_EQ(r.out, "Warning: invalid book directory: " + b.dir.path + "/missing\n" +
                         "Warning: invalid appendix directory: " + b.dir.path + "/none\n" +
                         "Warning: you should specify a book directory first\n");

    // The fixture made this file so that other tests stay quiet. With it gone the warning must
    // appear on standard error, and the backspace before the newline is a byte of the expected
    // message.
    std::remove((b.home + "/.vorn_hist").c_str());
    r = b.run({"-q", b.book}, {});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Warning: History file " + b.home + "/.vorn_hist not found\b\n");

    // Without HOME the names stay as they are, relative to the working
    // directory: the init file there is run, the history file there read.
    make_directories(b.dir.path + "/~");
    // "~" is a real directory name here, made in the working directory of the process. The init
    // file is put there and the history file is not, so one run shows that the first is found and
    // that the second is missing.
    write_file(b.dir.path + "/~/.vqueryrc", "set from-init yes\n");
    r = b.run({b.book}, {"show from-init"}, {"HOME"});
    EXPECT_EQ(r.out, transcript({{"show from-init", "yes\n"}}));
    EXPECT_EQ(r.err, "Warning: History file ~/.vorn_hist not found\b\n");
}

TEST(VqueryBook, InfoOfTheJisVariant) {
    TempDir dir;
    write_catalog(dir.path, VORN_DISC_EB, {{"Book", "DICT"}});
    // The language file marks the book with the variant character code, and info must still name
    // it JIS X 0208, as it does for the plain code.
    write_book_file(dir.path, "LANGUAGE", language_bytes(VORN_CHARCODE_JISX0208_VARIANT, {{0, "English", {}}}));
    ProcessResult r = run_process({VORN_VQUERY, "-q", dir.path}, "info\n",
                                  {"HOME=" + dir.path, "TERM=dumb", "INPUTRC=/dev/null"});
    // Standard error is not compared. The home directory of this test has no history file, so a
    // warning is expected there.
    EXPECT_EQ(r.out, transcript({{"info", " disc type: EB/EBG/EBXA\n character code: JIS X 0208\n"
                                          " the number of dictionries: 1\n"}}));
}

// ---------------------------------------------------------------------------
// Init file

TEST(VqueryInitFile, RunsLinesKeepsErrorsAndStopsAtQuit) {
    ShellBook b;
    // The first line separates its words with tabs, and the next lines are empty or blank and must
    // be passed over. The book line fails and its reason is read back through _vorn_error. The
    // quit line ends the init file, so "set b 2" must never run.
    write_file(b.home + "/.vqueryrc", "set\ta\t\t1\n\n \t \nbook " + b.dir.path +
                                          "/missing\nshow _vorn_error\nquit\nset b 2\n");
    // There is no -q, so the init file runs before the three commands. Its quit ends that file but
    // not the shell: the commands still run, a is set, b is not, and the _vorn_error of the failed
    // book line is gone.
    ProcessResult r = b.run({b.book}, {"show a", "show b", "show _vorn_error"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Invalid book directory: " + b.dir.path + "/missing\n" +
                         "failed to open CATALOG or CATALOGS file\n" +
                         transcript({{"show a", "1\n"},
                                     {"show b", "Unbounded variable: b\n"},
                                     {"show _vorn_error", "Unbounded variable: _vorn_error\n"}}));
    // The quit line saves the history under the unexpanded name, which fails.
    EXPECT_EQ(r.err, "\nVQUERY: History saving was unsuccessfull. (-_-;)\n");

    // -q ignores the init file.
    r = b.run({"-q", b.book}, {"show a"});
    EXPECT_EQ(r.out, transcript({{"show a", "Unbounded variable: a\n"}}));
}

TEST(VqueryInitFile, LinesThatDoNotFit) {
    ShellBook b;
    // "set a " takes 6 characters, so 5112 more make a line of 5118, which must be accepted whole.
    // The show command below therefore expects exactly 5112 letters.
    const std::string longest_fitting = "set a " + std::string(5118 - 6, 'x');
    // Two lines here are refused, which gives the two messages. The b line has 5206 characters,
    // and "set d 4" is short but lacks its final newline. The line "set c 3" between them shows
    // that reading goes on at the next line after one that is too long.
    write_file(b.home + "/.vqueryrc", longest_fitting + "\nset b " + std::string(5200, 'y') +
                                          "\nset c 3\nset d 4");
    ProcessResult r = b.run({b.book}, {"show a", "show b", "show c", "show d"});
    EXPECT_EQ(r.out, "Input is too long\nInput is too long\n" +
                         transcript({{"show a", std::string(5112, 'x') + "\n"},
                                     {"show b", "Unbounded variable: b\n"},
                                     {"show c", "3\n"},
                                     {"show d", "Unbounded variable: d\n"}}));
}

// ---------------------------------------------------------------------------
// Command loop, splitting, variables, help

TEST(VqueryLoop, SplittingOfWords) {
    ShellBook b;
    struct Case {
        const char *line;
        const char *value;
    };
    const Case cases[] = {
        {"set a \"b c\"", "b c"},  {"set a b\\ c", "b c"},    {"set a \"\"", ""},
        {"set a \"b", "b"},        {"set a ab\"c d\"e", "abc de"}, {"set a b\\\"c", "b\"c"},
        {"set a b\\\\", "b\\"},    {"set a \\", ""},
        {"  set a y  ", "y"},
    };
    for (const Case &c : cases) {
        // A new shell for each case, so a value left by one line cannot make the next one pass.
        // The set line must print nothing, and show then tells how the line was split.
        ProcessResult r = b.run({"-q", b.book}, {c.line, "show a"});
        EXPECT_EQ(r.out, transcript({{c.line, ""}, {"show a", std::string(c.value) + "\n"}})) << c.line;
    }
}

TEST(VqueryLoop, VariablesPromptAndMessages) {
    ShellBook b;
    // A set without a value binds the empty string, which show prints as an empty line, and that
    // differs from an unbound variable. Unset skips names that are not bound. A refused kanji-code
    // must not be stored, so showing it afterwards reports it as unbound.
    expect_session(b, {{"show", std::string(startup_variables) + kanji_mode_line},
                       {"set", "set: too few arguments\n"},
                       {"set a b c", "set: too many arguments\n"},
                       {"set x", ""},
                       {"show x", "\n"},
                       {"set _hidden 1", ""},
                       {"show", std::string("x\t\n") + startup_variables + kanji_mode_line},
                       {"show _hidden", "1\n"},
                       {"show a b", "show: too many arguments\n"},
                       {"unset", "unset: too few arguments\n"},
                       {"unset x nothing _hidden", ""},
                       {"show x", "Unbounded variable: x\n"},
                       {"xyz 1", "Unkown command: xyz\n"},
                       {"", ""},
                       {"set kanji-code XYZ", "Invalid kanji code: XYZ\n"},
                       {"show kanji-code", "Unbounded variable: kanji-code\n"},
                       {"set kanji-code SJIS", ""},
                       {"show kanji-code", "SJIS\n"}});

    // The prompt itself shows only on a terminal (the terminal tests).
    ProcessResult r = b.run({"-q", b.book}, {"set prompt", "show prompt", "unset prompt", "show prompt"});
    // The first show prints the empty value as a bare newline, and the second finds the variable
    // gone. The set and unset commands print nothing themselves.
    EXPECT_EQ(r.out, "\nUnbounded variable: prompt\n");
}

TEST(VqueryLoop, HelpListing) {
    ShellBook b;
    // Without an argument help lists all commands, and with one it gives the usage line, an empty
    // line and the description. The usage of quit has a blank after the name where the arguments
    // would be.
    expect_session(b, {{"help", help_listing},
                       {"help quit", "Usage: quit \n\nQuit program.\n"},
                       {"help search", "Usage: search pattern [offset]\n\nSearch for a word\n"},
                       {"help xyz", "No such command: xyz\n"},
                       {"help a b", "help: too many arguments\n"}});
}

TEST(VqueryLoop, QuitSavesHistoryEndOfScriptDoesNot) {
    ShellBook b;
    // With the file removed, quit has to create it and not merely add to it. The start-up warning
    // this causes goes to standard error, which this test does not compare.
    std::remove((b.home + "/.vorn_hist").c_str());
    ProcessResult r = b.run({"-q", b.book}, {"set a 1", "", "   ", "quit", "set b 2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // One line remains of the five sent: the empty line, the blank line and the bare quit are not
    // kept, and "set b 2" comes after the shell has ended.
    EXPECT_EQ(read_file(b.home + "/.vorn_hist"), "set a 1\n");

    // Loaded at the next start, extended, stifled to the last 128 lines.
    std::vector<std::string> lines;
    for (int i = 0; i < 140; ++i) lines.push_back("show v" + std::to_string(i));
    // Quit with an argument still ends the shell, and unlike the bare command it is kept in the
    // history. It therefore takes one of the 128 places.
    lines.push_back("quit now");
    r = b.run({"-q", b.book}, lines);
    EXPECT_EQ(r.status, 0);
    std::string want;
    // The old line, 140 show lines and "quit now" make 142 lines. Of these the last 128 stay, that
    // is 127 show lines and the quit line, so the first one kept is v13 (140 - 127).
    for (int i = 140 - 127; i < 140; ++i) want += "show v" + std::to_string(i) + "\n";
    EXPECT_EQ(read_file(b.home + "/.vorn_hist"), want + "quit now\n");

    // The end of a script leaves the file alone (Ctrl-D at a terminal
    // saves it: the terminal tests).
    r = b.run({"-q", b.book}, {"show a"});
    EXPECT_EQ(r.status, 0);
    // The file must be the same as before this run. The "show a" line just sent would appear at
    // its end if the end of the input saved the history.
    EXPECT_EQ(read_file(b.home + "/.vorn_hist"), want + "quit now\n");
}

TEST(VqueryLoop, OverlongInteractiveLineIsIgnored) {
    ShellBook b;
    // With "set a " in front the line has 5206 characters. The message must come once and a must
    // stay unbound, so neither the start of the line nor the rest of it may be run as a command.
    const std::string line = "set a " + std::string(5200, 'z');
    ProcessResult r = b.run({"-q", b.book}, {line, "show a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, transcript({{line, "Input is too long\n"}, {"show a", "Unbounded variable: a\n"}}));
}

// ---------------------------------------------------------------------------
// Book and subbook commands

TEST(VqueryBook, BindingAndInformation) {
    ShellBook b;
    // The shell starts without a book, so each command that needs one must say so and let the
    // session go on. The same session then binds the book alone, tries a bad appendix, and at last
    // binds both.
    ProcessResult r = b.run({"-q"}, {"book", "info", "list", "select 1", "subinfo", "select", "book " + b.book,
                                     "book", "book " + b.book + " " + b.dir.path + "/none", "book a b c",
                                     "book " + b.book + " " + b.appendix, "book", "info", "info x", "list",
                                     "list x"});
    // A plain select prints nothing even when no book is bound. The book command without arguments
    // shows the appendix line only once an appendix has been bound, and titles come out in EUC-JP
    // because that is the kanji mode of the test environment.
    EXPECT_EQ(r.out, "Warning: you should specify a book directory first\n" +
                         transcript({{"book", "No book is specified\n"},
                                     {"info", "You should specify a book directory first\n"},
                                     {"list", "You should specify a book directory first\n"},
                                     {"select 1", "You should specify a book directory first\n"},
                                     {"subinfo", "You should specify a book directory first\n"},
                                     {"select", ""},
                                     {"book " + b.book, ""},
                                     {"book", "book\t" + b.book + "\n"},
                                     {"book " + b.book + " " + b.dir.path + "/none",
                                      "Invalid appendix directory: " + b.dir.path + "/none\n"},
                                     {"book a b c", "book: too many arguments\n"},
                                     {"book " + b.book + " " + b.appendix, ""},
                                     {"book", "book\t" + b.book + "\nappendix\t" + b.appendix + "\n"},
                                     {"info", " disc type: EB/EBG/EBXA\n character code: JIS X 0208\n"
                                              " the number of dictionries: 2\n"},
                                     {"info x", "info: too many arguments\n"},
                                     {"list", " 1. DICT\t" + euc("辞書") + "\n 2. 2ND\t" + euc("第二") + "\n"},
                                     {"list x", "list: too many arguments\n"}}));
    // Only an appendix bound: still no book.
    r = b.run({"-q"}, {"book " + b.dir.path + "/none " + b.appendix, "book"});
    EXPECT_EQ(r.out, "Warning: you should specify a book directory first\n" +
                         transcript({{"book " + b.dir.path + "/none " + b.appendix,
                                      "Invalid book directory: " + b.dir.path + "/none\n"},
                                     {"book", "No book is specified\n"}}));
}

TEST(VqueryBook, SelectAndSubbookInformation) {
    ShellBook b;
    const std::string no_subbook = "You should select a subbook first\n";
    // The two failing numbers give different messages: 3 is reported as a number past the last
    // subbook, while 0 is reported like an unknown name. Directory names must match in case, so
    // "dict" is refused. A select without arguments drops the selection, and subinfo then asks for
    // a subbook again.
    expect_session(b, {{"subinfo", no_subbook},
                       {"copyright", no_subbook},
                       {"menu", no_subbook},
                       {"select 3", "No such numberd dictionary : 3\n"},
                       {"select 0", "No such dictionry: 0\n"},
                       {"select dict", "No such dictionry: dict\n"},
                       {"select 2ND", ""},
                       {"subinfo", " title: " + euc("第二") + "\n directory: 2ND\n search methods:\n font sizes:\n"},
                       {"copyright", "Current dictionry has no copyright information.\n"},
                       {"menu", "Current dictionry has no menu.\n"},
                       {"select DICT", ""},
                       {"subinfo", " title: " + euc("辞書") +
                                       "\n directory: DICT\n search methods: word endword exactword menu\n"
                                       " font sizes: 16\n"},
                       {"select 2x", ""},
                       {"subinfo x", "subinfo: too many arguments\n"},
                       {"select 1", ""},
                       {"menu", "the menu\n"},
                       {"copyright", "copyright\n"},
                       {"menu x", "menu: too many arguments\n"},
                       {"select 1 2", "select: too many arguments\n"},
                       {"select", ""},
                       {"subinfo", no_subbook}});
}

// ---------------------------------------------------------------------------
// Search and content

TEST(VquerySearch, MethodsLimitsAndContinuation) {
    ShellBook b;
    // The numbers go 1, 3, 4, 5 because the second hit points to the same entry as the first. A
    // repeat is not listed, but it keeps its number, so numbers used for content and for offsets
    // count the hits and not the printed lines.
    const std::string h1 = " 1. " + hex_position(b.abc) + "\tabc\n";
    const std::string h3 = " 3. " + hex_position(b.abc2) + "\tabc two\n";
    const std::string h4 = " 4. " + hex_position(b.abc3) + "\tabc three\n";
    const std::string h5 = " 5. " + hex_position(b.abc4) + "\tabc four\n";
    const std::string all_abc = h1 + h3 + h4 + h5;
    // With max-hits 2 the first batch is hits 1 and 2, of which one line is shown, and the rest
    // begins at point 3. A plain search goes on from there. A limit of 0 means no limit. Starting
    // at hit 2 lists it, since no line for that entry was printed before it.
    expect_session(b, {{"search abc", "You should select a subbook first\n"},
                       {"select 1", ""},
                       {"search", "No search has been executed yet.\n"},
                       {"content 1", "No search has been executed yet.\n"},
                       {"search abc", all_abc},
                       {"search", "Last search had finished\n"},
                       {"show _last_search_pattern", "abc\n"},
                       {"show _last_search_dict", "DICT\n"},
                       {"show _last_search_book", b.book + "\n"},
                       {"search ab", ""},
                       {"search ab*", all_abc + " 6. " + hex_position(b.abd) + "\tabd\n"},
                       {"show _last_search_pattern", "ab\n"},
                       {"search *bd", " 1. " + hex_position(b.abd) + "\tabd\n"},
                       {"show _last_search_pattern", "bd\n"},
                       {"search *bd*", " 1. " + hex_position(b.abd) + "\tabd\n"},
                       {"set max-hits 2", ""},
                       {"search abc", h1 + "<more point=3>\n"},
                       {"search", h3 + h4 + "<more point=5>\n"},
                       {"search", h5},
                       {"search", "Last search had finished\n"},
                       {"search abc 3", h3 + h4 + "<more point=5>\n"},
                       {"set max-hits 0", ""},
                       {"search abc 4", h4 + h5},
                       // Limits near the top of int do not overflow.
                       {"set max-hits 2147483647", ""},
                       {"search abc", all_abc},
                       {"search abc 3", h3 + h4 + h5},
                       {"set max-hits 2147483646", ""},
                       {"search abc 2", " 2. " + hex_position(b.abc) + "\tabc\n" + h3 + h4 + h5},
                       {"unset max-hits", ""},
                       {"search abc", all_abc},
                       {"set search-method word", ""},
                       {"search a", all_abc + " 6. " + hex_position(b.abd) + "\tabd\n"},
                       {"set search-method endword", ""},
                       {"search d", " 1. " + hex_position(b.abd) + "\tabd\n"},
                       {"set search-method exact", ""},
                       {"search abc", all_abc},
                       {"set search-method glob", ""},
                       {"search \"\"", "An error occured in search_pattern: an empty word\n"},
                       {"set search-method exact", ""},
                       {"set search-method regex", ""},
                       {"search abc", "Invalid search method: regex\n"},
                       {"search a b c", "search: too many arguments\n"}});
}

TEST(VqueryContent, PositionsHitNumbersAndChunks) {
    ShellBook b;
    // Chunks are counted over the whole entry, heading included, so borders in this string lie at
    // a multiple of 2047 less 5.
    const std::string text = long_text();
    // The default max-text of 32768 has room for 16 whole chunks, that is 16 * 2047 = 32752
    // characters. The heading line takes 5 of them, which leaves 32747 digits, and the next chunk
    // is number 17.
    const std::string first16 = "long\n" + text.substr(0, 16 * 2047 - 5);
    // The arguments of content are the entry, the first chunk and the number of chunks. "1 2 1"
    // shows chunk 2 alone and names 3 as the next. A count of 2147483647 must not overflow when
    // the start is added. A max-text of 1000 is less than one chunk, and the whole text is then
    // shown. "content 5" works after the last search because hits are counted with the repeat.
    expect_session(
        b, {{"content", "content: too few arguments\n"},
            {"content 1 2 3 4", "content: too many arguments\n"},
            {"content 1", "You should select a subbook first\n"},
            {"select 1", ""},
            {"content " + hex_position(b.abd), "abd\n"},
            {"content 1a:2g", "Illegal position: 1a:2g\n"},
            {"content " + hex_position(b.abd).substr(0, hex_position(b.abd).find(':') + 1), "abd\n"},
            {"search abd", " 1. " + hex_position(b.abd) + "\tabd\n"},
            {"content 1", "abd\n"},
            {"content 0", "Invalid entry number: 0\n"},
            {"content 2", "Too big: 2\n"},
            {"search long", " 1. " + hex_position(b.longest) + "\tlong\n"},
            {"content 1", first16 + "<more point=17>\n"},
            {"content 1 17", text.substr(16 * 2047 - 5) + "\n"},
            {"content 1 2 1", text.substr(2047 - 5, 2047) + "<more point=3>\n"},
            {"content 1 17 2147483647", text.substr(16 * 2047 - 5) + "\n"},
            {"content 1 1 2147483647", "long\n" + text + "\n"},
            {"set max-text 1000", ""},
            {"content 1", "long\n" + text + "\n"},
            {"search abc", " 1. " + hex_position(b.abc) + "\tabc\n 3. " + hex_position(b.abc2) + "\tabc two\n 4. " +
                               hex_position(b.abc3) + "\tabc three\n 5. " + hex_position(b.abc4) + "\tabc four\n"},
            {"content 5", "abc four\n"},
            {"content 6", "Too big: 6\n"}});
}

TEST(VqueryContent, TagsExternalCharactersAndStopCode) {
    ShellBook b;
    // References are numbered after their end tags.
    const std::string tags = "abc\nsee <reference>abd</reference=1a:2f0>[1]<picture></picture=3:4><sound></sound=0:0>"
                             "<reference></reference=5:6>[2]";
    // The appendix turns ha121 into x and zb122 into W. The other two have no text there and stay
    // as tags, in their places between the replaced ones.
    const std::string with_appendix = tags + "x<gaiji=ha122><gaiji=zb121>W\n";
    const std::string without = tags + "<gaiji=ha121><gaiji=ha122><gaiji=zb121><gaiji=zb122>\n";
    const std::string where = hex_position(b.abc);
    // The same position is read with and without the appendix. The tags before the external
    // characters must be the same both times, since the appendix changes nothing else in this
    // entry.
    expect_session(b, {{"select 1", ""}, {"content " + where, with_appendix}});
    expect_session(b, {{"select 1", ""}, {"content " + where, without}}, false);
    // A stop code is one 32-bit number: 0x1f41 in the upper half for the keyword start and 0x0100
    // in the lower half for its argument. 8001 is 0x1f41 alone, in the wrong half, so it stops
    // nothing. 524353792 is 0x1f410100 in decimal and works like the first value.
    expect_session(b, {{"select 1", ""},
                       {"content " + hex_position(b.stop), "stop\nbeforeafter\n"},
                       {"set stop-code 0x1f410100", ""},
                       {"content " + hex_position(b.stop), "stop\nbefore\n"},
                       {"set stop-code 8001", ""},
                       {"content " + hex_position(b.stop), "stop\nbeforeafter\n"},
                       {"set stop-code 524353792", ""},
                       {"content " + hex_position(b.stop), "stop\nbefore\n"}});
}

// ---------------------------------------------------------------------------
// Fonts

std::string xbm(const std::string &bitmap, int width, int height) {
    // The converter is not told the size of the buffer, so it must be big enough for the largest
    // bitmap passed here, 16 by 16 dots. The returned length then cuts off the unused zero bytes,
    // which would otherwise make the comparison fail.
    std::string text(8192, '\0');
    const int length = vorn_bitmap_to_xbm(text.data(), bitmap.data(), width, height);
    text.resize(std::size_t(length));
    return text;
}

TEST(VqueryFont, CharactersListingAndErrors) {
    ShellBook b;
    // Builds what a plain font command prints: the narrow characters first, then the wide ones,
    // each with an id line before its bitmap. The ids have lower-case hexadecimal digits, such as
    // ha121.
    std::string listing;
    for (int i = 0; i < 3; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "\nid = h%04x\n", 0xA121 + i);
        listing += id + xbm(pattern_bitmap(8, 16, i), 8, 16);
    }
    // Two wide characters, as many as the fixture put into the wide font. Changing the count there
    // means changing it here too.
    for (int i = 0; i < 2; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "\nid = z%04x\n", 0xB121 + i);
        listing += id + xbm(pattern_bitmap(16, 16, i), 16, 16);
    }
    // The hexadecimal digits of an id may be in either case, but the leading h or z must be small,
    // so hA123 works and Ha121 is refused. Height 20 is no legal font height, while 24 is legal
    // but absent from DICT. Without the variable the height is 16, as the message for 2ND shows.
    expect_session(b, {{"font", "You should select a subbook first\n"},
                       {"select 1", ""},
                       {"font ha121", xbm(narrow_font_a121, 8, 16)},
                       {"font hA123", xbm(pattern_bitmap(8, 16, 2), 8, 16)},
                       {"font zb122", xbm(pattern_bitmap(16, 16, 1), 16, 16)},
                       {"font ha124", "No such character font: ha124\n"},
                       {"font Ha121", "Invalid font id: Ha121\n"},
                       {"font a b", "font: too many arguments\n"},
                       {"font", listing},
                       {"set font 20", ""},
                       {"font ha121", "Illegal font height: 20\n"},
                       {"set font 24", ""},
                       {"font ha121", "Invalid font for DICT: 24\n"},
                       {"unset font", ""},
                       {"select 2", ""},
                       {"font", "Invalid font for 2ND: 16\n"}});
}

// ---------------------------------------------------------------------------
// Pager, colour and kanji modes

// Colour sequences go to a terminal only: the sessions run with standard
// output on a terminal.
void expect_terminal_session(const ShellBook &b, const std::vector<Step> &steps, const std::string &at_exit,
                             std::vector<std::string> env = {}) {
    // The at_exit text is what the shell writes after its last command, kept apart because it
    // belongs to no step. The expected output holds no prompt and no echo, since only the output
    // is on a terminal.
    std::string input;
    for (const Step &s : steps) input += s.command + "\n";
    ProcessResult r = run_process_on_terminal({VORN_VQUERY, "-q", b.book, b.appendix}, input,
                                              b.environment(std::move(env)), b.dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, transcript(steps) + at_exit);
    EXPECT_EQ(r.err, "");
}

TEST(VqueryModes, Colour) {
    ShellBook b;
    const std::string esc = "\033";
    const std::string reset = esc + "[0m";
    // In a sequence such as 1;33;44 the second number is 30 plus the text colour and the third is
    // 40 plus the background. Red alone goes with the starting background 45, and green after
    // "yellow blue" keeps the blue 44. After "color off", "color on" starts again from the
    // default, 37 on 45.
    expect_terminal_session(b,
                            {{"color", "Color mode is off.\n"},
                             {"color off", "Already color mode is off.\n"},
                             {"color xyz", "45m"},
                             {"color red", esc + "[1;31;45m"},
                             {"color yellow blue", esc + "[1;33;44m"},
                             {"color green", esc + "[1;32;44m"},
                             {"color", "Color mode is on.\n" + esc + "[1;32;44m"},
                             {"color reset", esc + "[1;32;44m"},
                             {"color black white", esc + "[1;30;47m"},
                             {"color on", "Already color mode is on.\n"},
                             // Turning colour off restores the terminal's attributes.
                             {"color off", reset + "Now color mode is off.\n"},
                             {"color on", esc + "[1;37;45mDefault color mode initiated.\n"},
                             {"color a b c", "color: too many arguments\n"}},
                            // and so does leaving the shell with colour on.
                            reset);
    // After each shown chunk the colours are sent again.
    expect_terminal_session(b,
                            {{"select 1", ""},
                             {"color red", esc + "[1;31;45m"},
                             {"content " + hex_position(b.abd), "abd\n" + esc + "[1;31;45m"},
                             {"color off", reset + "Now color mode is off.\n"}},
                            "");
}

TEST(VqueryModes, NoColourOffTerminalOrWithNoColor) {
    ShellBook b;
    // The colour mode itself can be switched on and is reported as on, but no sequence may be
    // written. One list serves both cases: output that is not a terminal, and a terminal with
    // NO_COLOR set.
    const std::vector<Step> steps = {{"select 1", ""},
                                     {"color red", ""},
                                     {"color", "Color mode is on.\n"},
                                     {"content " + hex_position(b.abd), "abd\n"},
                                     {"color on", "Already color mode is on.\n"}};
    expect_session(b, steps);
    expect_terminal_session(b, steps, "", {"NO_COLOR=1"});
    // An empty NO_COLOR asks for nothing.
    ProcessResult r = run_process_on_terminal({VORN_VQUERY, "-q", b.book}, "color red\n",
                                              b.environment({"NO_COLOR="}), b.dir.path);
    // The first sequence answers the command and the second restores the terminal when the shell
    // ends at the end of its input.
    EXPECT_EQ(r.out, "\033[1;31;45m\033[0m");
}

TEST(VqueryModes, KanjiModes) {
    ShellBook b;
    const std::string heading = euc("かな");
    // The entry's text begins with its own heading, so the word appears as the first line of the
    // body too. Both strings are in EUC-JP, the mode in which the session starts.
    const std::string body = euc("かな") + "\n" + euc("日本語の本文") + "\n";
    const std::string where = hex_position(b.kana);
    // Whatever the locale, bytes in the kanji mode pass through unchanged.
    for (const char *locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // The mode governs both directions. After the change to SJIS the same entry comes out in Shift
    // JIS, and the word to search for must be typed in Shift JIS as well. The locale is passed as
    // an extra setting, so it replaces the LC_ALL=C of the fixture.
    expect_session(b, {{"kmode", "Usage: kmode [sjis|euc|utf8]\n\tNow in EUC mode\n"},
                       {"select 1", ""},
                       {"list", " 1. DICT\t" + euc("辞書") + "\n 2. 2ND\t" + euc("第二") + "\n"},
                       {"search " + euc("かな"), " 1. " + where + "\t" + heading + "\n"},
                       {"content 1", body},
                       {"kmode SJIS", "\tNow in SJIS mode\n"},
                       {"kmode", "Usage: kmode [sjis|euc|utf8]\n\tNow in SJIS mode\n"},
                       {"content " + where, euc_to_sjis(body)},
                       {"search " + sjis("かな"), " 1. " + where + "\t" + sjis("かな") + "\n"},
                       {"kmode EUC", "\tNow in SJIS mode\n"},
                       {"kmode euc", "\tNow in EUC mode\n"},
                       {"kmode a b", "kmode: too many arguments\n"}},
                   true, "", {locale});
    }
}

TEST(VqueryModes, Utf8Terminal) {
    ShellBook b;
    const std::string where = hex_position(b.kana);
    // Titles, headings, bodies and the saved pattern are all in UTF-8 here, although the book
    // holds JIS codes. The emoji has no JIS X 0208 code, so the search must end with an error and
    // not look for something else. Plain ASCII words work the same after going back to EUC.
    expect_session(b, {{"kmode utf8", "\tNow in UTF-8 mode\n"},
                       {"kmode", "Usage: kmode [sjis|euc|utf8]\n\tNow in UTF-8 mode\n"},
                       {"select 1", ""},
                       {"list", " 1. DICT\t辞書\n 2. 2ND\t第二\n"},
                       {"subinfo", " title: 辞書\n directory: DICT\n search methods: word endword exactword menu\n"
                                   " font sizes: 16\n"},
                       {"search かな", " 1. " + where + "\tかな\n"},
                       {"show _last_search_pattern", "かな\n"},
                       {"content 1", "かな\n日本語の本文\n"},
                       {"search 😀", "An error occured in search_pattern: a word contains bad character\n"},
                       {"search abd", " 1. " + hex_position(b.abd) + "\tabd\n"},
                       {"kmode euc", "\tNow in EUC mode\n"},
                       {"search abd", " 1. " + hex_position(b.abd) + "\tabd\n"}},
                   true, "", {"LC_ALL=C.UTF-8"});
}

// An ISO 8859-1 book in kmode utf8: text and titles from Latin-1, words
// typed in UTF-8 put into Latin-1 for the search.
TEST(VqueryModes, Utf8TerminalOnAnIsoBook) {
    // This book only lends its environment and its run() function. The book under test is written
    // to a directory of its own.
    ShellBook b;
    TempDir iso;
    TextFileBuilder file;
    // The literals are split after \xE9 and \xEF because a hexadecimal escape takes in every
    // hexadecimal digit that follows. Without the split, the c of "cole" and the f would become
    // part of the escape.
    const Position ecole{file.append(EntryText().latin("\xE9" "cole").newline().latin("Commentaire").newline().end().bytes()), 0};
    const Position comment{file.append(EntryText().latin("Commentaire").newline().latin("na\xEF" "f").end().bytes()), 0};
    // Keys are capital letters in Latin-1, one byte each, and not full-width pairs as in the
    // Japanese books. The É of the key is 0xC9, so finding it from a typed "école" needs the
    // change to Latin-1 and the change to capitals, accented letters included.
    add_word_index(file, IndexEntry{0x91}, {{"\xC9" "COLE", ecole, ecole, {}}, {"COMMENTAIRE", comment, comment, {}}});
    write_catalog(iso.path, VORN_DISC_EB, {{"Fran\xE7" "ais", "FR"}});
    // The language file is what tells the library that this is an ISO 8859-1 book. The catalog
    // title uses the same code, and the list command must turn it into UTF-8.
    write_book_file(iso.path, "LANGUAGE", language_bytes(VORN_CHARCODE_ISO8859_1, {{1, "Fran\xE7" "ais", {}}}));
    write_book_file(iso.path, "FR/START", file.build());
    // œ is missing from ISO 8859-1, so that search is refused as a bad character. In the last two
    // steps the mode is EUC, and the text of such a book then comes out as the Latin-1 bytes it
    // holds, with ï as the single byte 0xEF.
    const std::vector<Step> steps = {
        {"kmode utf8", "\tNow in UTF-8 mode\n"},
        {"list", " 1. FR\tFrançais\n"},
        {"select 1", ""},
        {"search école", " 1. " + hex_position(ecole) + "\técole\n"},
        {"content 1", "école\nCommentaire\n"},
        {"search comm*", " 1. " + hex_position(comment) + "\tCommentaire\n"},
        {"content 1", "Commentaire\nnaïf\n"},
        {"search œuvre", "An error occured in search_pattern: a word contains bad character\n"},
        {"kmode euc", "\tNow in EUC mode\n"},
        {"content " + hex_position(comment), "Commentaire\nna\xEF" "f\n"}};
    ProcessResult r = b.run({"-q", iso.path}, commands(steps), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.out, transcript(steps));
    EXPECT_EQ(r.err, "");
}

// External characters through a map file in kmode utf8: -g FILE, the
// variable gaiji-map, and the subbook's default map in the book directory.
TEST(VqueryModes, GaijiMapInUtf8Mode) {
    ShellBook b;
    const std::string tags = "abc\nsee <reference>abd</reference=1a:2f0>[1]<picture></picture=3:4><sound></sound=0:0>"
                             "<reference></reference=5:6>[2]";
    const std::string where = hex_position(b.abc);
    const std::string map = b.dir.path + "/given.map";
    write_file(map, "# the test book\nhA121\tu00E9\nhA122\tu0069,u0308\nzB121\tu266A\nzB122 bad\n");
    const std::string subinfo = " title: 辞書\n directory: DICT\n search methods: word endword exactword menu\n"
                                " font sizes: 16\n";
    // The map wins over the appendix: ha121 is é and not x. zb122 has no valid line in the map and
    // falls back to the W of the appendix. In EUC mode the map is not used, so the appendix texts
    // and the plain tags come back.
    const std::vector<Step> steps = {
        {"kmode utf8", "\tNow in UTF-8 mode\n"},
        {"select 1", ""},
        {"subinfo", subinfo + " gaiji map: " + map + " (3 entries)\n"},
        {"content " + where, tags + "éi\xCC\x88♪W\n"},
        {"kmode euc", "\tNow in EUC mode\n"},
        {"content " + where, tags + "x<gaiji=ha122><gaiji=zb121>W\n"}};
    ProcessResult r = b.run({"-q", "-g", map, b.book, b.appendix}, commands(steps), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.out, transcript(steps));
    EXPECT_EQ(r.err, "Warning: " + map + ": line 5 skipped: the second field is not u and hex digits, or -\n");

    // Without -g: the default map, in any case, beside the subbook; the
    // variable names another file, or (empty) none.
    const std::string own = b.book + "/dict.MAP";
    // The name differs from DICT in case and must still be found. It maps zb122 alone, so ha121
    // keeps its x from the appendix and the other two stay as tags.
    write_file(own, "zB122\tu2460\n");
    // An empty gaiji-map is not the same as an unset one: empty means no map at all, while unset
    // brings back the default map beside the subbook. Naming a file that cannot be opened also
    // leaves no map, with a warning, and does not fall back to the default.
    const std::vector<Step> variable_steps = {
        {"kmode utf8", "\tNow in UTF-8 mode\n"},
        {"select 1", ""},
        {"subinfo", subinfo + " gaiji map: " + own + " (1 entries)\n"},
        {"content " + where, tags + "x<gaiji=ha122><gaiji=zb121>①\n"},
        {"set gaiji-map " + map, ""},
        {"content " + where, tags + "éi\xCC\x88♪W\n"},
        {"set gaiji-map", ""},
        {"subinfo", subinfo},
        {"content " + where, tags + "x<gaiji=ha122><gaiji=zb121>W\n"},
        {"unset gaiji-map", ""},
        {"content " + where, tags + "x<gaiji=ha122><gaiji=zb121>①\n"},
        {"set gaiji-map /no/such.map", ""},
        {"content " + where, tags + "x<gaiji=ha122><gaiji=zb121>W\n"}};
    r = b.run({"-q", b.book, b.appendix}, commands(variable_steps), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.out, transcript(variable_steps));
    EXPECT_EQ(r.err, "Warning: " + map + ": line 5 skipped: the second field is not u and hex digits, or -\n"
                     "Warning: cannot open the map file: /no/such.map\n");
}

// The map shipped for the sample book turns all its external characters
// into Unicode.
TEST(VqueryModes, SampleBookMap) {
    TempDir home;
    // The accented letters in the expected output come from the map file, while the words are
    // typed without accents, so "cafe" finds café. The positions are fixed numbers because the
    // sample book is not built by this test.
    const std::vector<Step> steps = {{"kmode utf8", "\tNow in UTF-8 mode\n"},
                                     {"select 1", ""},
                                     {"search cafe", " 1. 46:0\tcafé\n"},
                                     {"search voila", " 1. 49:0\tvoilà\n"},
                                     {"content 47:0", "naïve\n純真な\n(simple and trusting)\n"}};
    // The function is written and called in one place so that the finished input can be const.
    const std::string input = [&] {
        std::string in;
        for (const Step &s : steps) in += s.command + "\n";
        return in;
    }();
    ProcessResult r = run_process({VORN_VQUERY, "-q", "-g", std::string(VORN_SOURCE_DIR) + "/samples/SAMPLE.map",
                                   VORN_SAMPLE_BOOK},
                                  input, {"HOME=" + home.path, "TERM=dumb", "INPUTRC=/dev/null", "LC_ALL=C.UTF-8",
                                          "VORN_SJIS", "VORN_UTF8", "PAGER", "VORN_PAGER"});
    // Standard error is left out of the comparison, since the empty home directory has no history
    // file and the shell warns about it.
    EXPECT_EQ(r.out, transcript(steps));
}

TEST(VqueryModes, PagerSettings) {
    ShellBook b;
    // This name is too long for the shell, and the failure is reported on standard error, so its
    // step has an empty output. The pager chosen before must survive: after "pager on" the session
    // still expects less.
    const std::string long_name(1100, 'p');
    expect_session(b, {{"pager", "Usage: pager PAGER_NAME\nNot in PAGER mode now\n"},
                       {"pager on", "Now PAGER mode is on\n"},
                       {"pager", "Usage: pager PAGER_NAME\n\tPAGER is more (default).\n"},
                       {"pager off", "Now PAGER mode is off\n"},
                       {"pager", "Usage: pager PAGER_NAME\n\tNot in PAGER mode now\n"},
                       {"pager less", "Now PAGER is set as less\n"},
                       {"pager", "Usage: pager PAGER_NAME\n\tPAGER is less\n"},
                       {"pager off", "Now PAGER mode is off\n"},
                       {"pager", "Usage: pager PAGER_NAME\n\tNot in PAGER mode now\n"},
                       {"pager " + long_name, ""},
                       {"pager on", "Now PAGER mode is on\n"},
                       {"pager", "Usage: pager PAGER_NAME\n\tPAGER is less\n"},
                       {"pager a b", "pager: too many arguments\n"}},
                   true, "Failed to set PAGER\n");
}

TEST(VqueryModes, PagerGetsEveryChunk) {
    ShellBook b;
    // A pager that records what it gets, one file per run.
    const std::string recorder = b.dir.path + "/record.sh";
    // The script counts the files already there and uses the count as its number, so the first run
    // writes got.0, the second got.1 and so on. The files therefore show how often the pager was
    // started as well as what it was given.
    write_file(recorder, "#!/bin/sh\nn=$(ls " + b.dir.path + "/got.* 2>/dev/null | wc -l)\ncat > " + b.dir.path +
                             "/got.$n\n");
    chmod(recorder.c_str(), 0755);
    const std::string text = long_text();
    // Asks for three chunks from number 16 on. The entry has 18, so the last of the three is the
    // short one at its end.
    ProcessResult r = b.run({"-q", b.book}, {"select 1", "pager " + recorder, "content " + hex_position(b.longest) + " 16 3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, transcript({{"select 1", ""},
                                 {"pager " + recorder, "Now PAGER is set as " + recorder + "\n"},
                                 {"content " + hex_position(b.longest) + " 16 3", "\n"}}));
    // Chunk 16 has 15 chunks before it, and the heading line took 5 characters of the first. It
    // therefore starts at digit 15 * 2047 - 5, and the next two follow at steps of 2047.
    EXPECT_EQ(read_file(b.dir.path + "/got.0"), text.substr(15 * 2047 - 5, 2047));
    EXPECT_EQ(read_file(b.dir.path + "/got.1"), text.substr(16 * 2047 - 5, 2047));
    // The rest of the text from digit 34794 on is 105 digits. No further file may exist, so the
    // pager must not be started again for an empty chunk.
    EXPECT_EQ(read_file(b.dir.path + "/got.2"), text.substr(17 * 2047 - 5));
    EXPECT_FALSE(file_exists(b.dir.path + "/got.3"));

    // A pager that cannot be started: the message, then the default pager,
    // which copies to a standard output that is not a terminal.
    r = b.run({"-q", b.book}, {"select 1", "content " + hex_position(b.abd)},
              {"PAGER=" + b.dir.path + "/no-such-pager", "VORN_PAGER=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Error: PAGER " + b.dir.path + "/no-such-pager is unavailable.\n\t Now try to use default pager \n");
    // Looks for the entry's text somewhere in the output and does not compare all of it, because
    // here the default pager has done the writing.
    EXPECT_NE(r.out.find("abd\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// References, start-up and the init file

TEST(VqueryContent, FollowTakesTheReferenceNumbers) {
    ShellBook b;
    const std::string abc = hex_position(b.abc);
    // The link at the end of the entry has no text, but it gets a number like the first reference.
    // Its number 2 is thus the highest one that follow accepts.
    const std::string first = "abc\nsee <reference>abd</reference=1a:2f0>[1]<picture></picture=3:4><sound></sound=0:0>"
                              "<reference></reference=5:6>[2]x<gaiji=ha122><gaiji=zb121>W\n";
    // The references of a position that holds an entry of the book.
    const std::string abd = hex_position(b.abd);
    // Follow works on the numbers of the entry shown last. A wrong number leaves them valid, but
    // selecting a subbook drops them, and showing an entry without references leaves none to
    // follow.
    expect_session(b, {{"follow 1", "You should select a subbook first\n"},
                       {"select 1", ""},
                       {"follow 1", "No reference has been shown yet.\n"},
                       {"follow", "follow: too few arguments\n"},
                       {"follow 1 2", "follow: too many arguments\n"},
                       {"content " + abc, first},
                       {"follow 3", "No such reference: 3\n"},
                       {"follow 0", "No such reference: 0\n"},
                       {"follow x", "No such reference: x\n"},
                       {"content " + abc, first},
                       // Another subbook: the numbers are no longer valid.
                       {"select 2", ""},
                       {"follow 1", "No reference has been shown yet.\n"},
                       {"select 1", ""},
                       {"content " + abd, "abd\n"},
                       {"follow 1", "No reference has been shown yet.\n"}});
    // Following reads the target as content does; search listings do not number.
    TempDir dir;
    TextFileBuilder file;
    // The target is appended before the source because the reference in the source needs the
    // target's page.
    const Position target{file.append(narrow_entry("target").newline().end().bytes()), 0};
    EntryText source = narrow_entry("source");
    source.newline().reference_start();
    narrow(source, "to").reference_end(unsigned(target.page), 0).end();
    const Position from{file.append(source.bytes()), 0};
    add_word_index(file, IndexEntry{0x91}, {{full_width("SOURCE"), from, from, {}}});
    write_catalog(dir.path, VORN_DISC_EB, {{"Book", "ONE"}});
    write_book_file(dir.path, "ONE/START", file.build());
    const std::string to = hex_position(target);
    // The search runs first to show that listing a hit gives no numbers. The first follow shows
    // the target, which then counts as the entry shown last. It has no references, so the second
    // follow has nothing to go to.
    ProcessResult r = b.run({"-q", dir.path}, {"search source", "content 1", "follow 1", "follow 1"});
    EXPECT_EQ(r.out, transcript({{"search source", " 1. " + hex_position(from) + "\tsource\n"},
                                 {"content 1", "source\n<reference>to</reference=" + to + ">[1]\n"},
                                 {"follow 1", "target\n"},
                                 {"follow 1", "No reference has been shown yet.\n"}}));
}

TEST(VqueryStartUp, TheOnlySubbookIsSelected) {
    TempDir dir;
    TextFileBuilder file;
    const Position only{file.append(narrow_entry("only").newline().end().bytes()), 0};
    add_word_index(file, IndexEntry{0x91}, {{full_width("ONLY"), only, only, {}}});
    write_catalog(dir.path + "/one", VORN_DISC_EB, {{"Book", "ONE"}});
    write_book_file(dir.path + "/one", "ONE/START", file.build());
    ShellBook b;
    // The first search works without a select because the book has one subbook. A plain select
    // drops that choice, and the shell must not make it again for the next search.
    ProcessResult r = b.run({"-q", dir.path + "/one"}, {"search only", "select", "search only"});
    EXPECT_EQ(r.out, " 1. " + hex_position(only) + "\tonly\nYou should select a subbook first\n");
    // Two subbooks: none is chosen for the user, unless -s names one; -a
    // binds the appendix.
    r = b.run({"-q", b.book}, {"search abd"});
    EXPECT_EQ(r.out, "You should select a subbook first\n");
    r = b.run({"-q", "-s", "DICT", "-a", b.appendix, b.book}, {"book", "content " + hex_position(b.abc) + " 1 1"});
    EXPECT_EQ(r.out, "book\t" + b.book + "\nappendix\t" + b.appendix + "\n" +
                         "abc\nsee <reference>abd</reference=1a:2f0>[1]<picture></picture=3:4><sound></sound=0:0>"
                         "<reference></reference=5:6>[2]x<gaiji=ha122><gaiji=zb121>W\n");
    // The -s option takes a number as well as a directory name: 2 selects 2ND.
    r = b.run({"-q", "--subbook=2", b.book}, {"subinfo"});
    EXPECT_EQ(r.out, " title: " + euc("第二") + "\n directory: 2ND\n search methods:\n font sizes:\n");
    r = b.run({"-q", "-s", "NONE", b.book}, {"subinfo"});
    // A wrong -s is fatal even for an interactive start. The status is 2 and the piped subinfo is
    // never run, so standard output stays empty.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(VORN_VQUERY) + ": no such subbook: NONE\n");
}

TEST(VqueryStartUp, KanjiModeFromTheLocale) {
    ShellBook b;
    struct Case {
        std::vector<std::string> env;
        const char *mode;
    };
    // The order of decision is VORN_UTF8, then VORN_SJIS, then the locale. With neither variable
    // present a UTF-8 locale gives UTF-8 and any other here gives SJIS. In the last case
    // VORN_UTF8=0 switches UTF-8 off although the locale would ask for it, and the mode is SJIS.
    const Case cases[] = {
        {{"VORN_SJIS", "LC_ALL=C.UTF-8"}, "UTF-8"},
        {{"VORN_SJIS", "LC_ALL=C"}, "SJIS"},
        {{"VORN_SJIS=0", "LC_ALL=C.UTF-8"}, "EUC"},
        {{"VORN_SJIS=1", "LC_ALL=C.UTF-8"}, "SJIS"},
        // The library's own setting for UTF-8 wins in any locale.
        {{"VORN_SJIS=1", "VORN_UTF8=1", "LC_ALL=C"}, "UTF-8"},
        {{"VORN_SJIS", "VORN_UTF8=0", "LC_ALL=C.UTF-8"}, "SJIS"},
    };
    for (const Case &c : cases) {
        // Two commands show the mode by different ways, the message of kmode and the last line of
        // show, and they must agree.
        ProcessResult r = b.run({"-q", b.book}, {"kmode", "show"}, c.env);
        const std::string mode = c.mode;
        EXPECT_EQ(r.out, "Usage: kmode [sjis|euc|utf8]\n\tNow in " + mode + " mode\n" + startup_variables +
                             "(kanji mode)\t" + mode + "\n")
            << c.mode;
    }
    // In UTF-8 mode from the start, UTF-8 words find their entries.
    ProcessResult r = b.run({"-q", b.book}, {"select 1", "search かな"}, {"VORN_SJIS", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.out, " 1. " + hex_position(b.kana) + "\tかな\n");
}

TEST(VqueryInitFile, RunsAfterTheBookIsBoundAndModesAreQuiet) {
    ShellBook b;
    // "select 2ND" can only work if the book of the command line is bound before the init file
    // runs. The mode commands print nothing there, not even the bare kmode, yet their settings
    // must hold in the session that follows.
    write_file(b.home + "/.vqueryrc", "select 2ND\nkmode sjis\npager on\ncolor on\nkmode\nset a 1\n");
    ProcessResult r = b.run({b.book}, {"subinfo", "kmode", "pager", "color", "show a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " title: " + sjis("第二") + "\n directory: 2ND\n search methods:\n font sizes:\n" +
                         "Usage: kmode [sjis|euc|utf8]\n\tNow in SJIS mode\n" +
                         "Usage: pager PAGER_NAME\n\tPAGER is more (default).\n" + "Color mode is on.\n" + "1\n");
    EXPECT_EQ(r.err, "");
    // The book of the command line wins over one the init file binds.
    write_file(b.home + "/.vqueryrc", "book " + b.dir.path + "/missing\nselect 1\n");
    r = b.run({b.book}, {"book", "subinfo"});
    // The failed book line of the init file leaves no book for its "select 1", hence the second
    // message. Afterwards the book of the command line is bound again, and it comes back without a
    // selected subbook.
    EXPECT_EQ(r.out, "Invalid book directory: " + b.dir.path + "/missing\n" +
                         "You should specify a book directory first\n" + "book\t" + b.book + "\n" +
                         "You should select a subbook first\n");
}

// ---------------------------------------------------------------------------
// One-shot look-ups

// A one-shot command line (run as "vquery -q ARGS..."), what it prints and
// its exit status.
struct OneShotCase {
    // The arguments without the leading "vquery -q", which the function below puts in front. The
    // expected standard output and standard error are complete texts, not parts.
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void expect_one_shot(const ShellBook &b, const std::vector<OneShotCase> &cases,
                     const std::vector<std::string> &after = {}) {
    for (const OneShotCase &c : cases) {
        // The program is started under the plain name "vquery", so the expected messages do not
        // depend on where it was built. Arguments in "after" go to the end of each case, which
        // lets a group of cases share one book directory.
        std::vector<std::string> argv = {"vquery", "-q"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), after.begin(), after.end());
        ProcessResult r = run_process(argv, "", b.environment(), b.dir.path, VORN_VQUERY);
        // The joined arguments are added to a failed comparison, since all cases of a table run
        // through the same three checks.
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.err, c.err) << line;
        EXPECT_EQ(r.status, c.status) << line;
    }
}

TEST(VqueryOneShot, EntriesOfEachWord) {
    ShellBook b;
    // These tags have no [1] and [2] behind the references. The numbers serve the follow command,
    // and a one-shot look-up has no later command that could use them.
    const std::string tags = "see <reference>abd</reference=1a:2f0><picture></picture=3:4><sound></sound=0:0>"
                             "<reference></reference=5:6>";
    // "abc" stands twice because the heading line is printed first and the entry's own text begins
    // with the same line.
    const std::string abc = "abc\nabc\n" + tags + "x<gaiji=ha122><gaiji=zb121>W\n";
    const std::string plain_abc = "abc\nabc\n" + tags + "<gaiji=ha121><gaiji=ha122><gaiji=zb121><gaiji=zb122>\n";
    // An empty line separates two entries but does not come before the first or after the last.
    // That is why this string starts with a newline and is joined to the first entry.
    const std::string abc_rest = "\nabc two\nabc two\n\nabc three\nabc three\n\nabc four\nabc four\n";
    // The status is 0 when at least one word is found, even if another is reported as missing. It
    // is 1 when nothing is found, and 2 for a wrong option, a bad directory or subbook, or an
    // empty word. Without -s all subbooks are searched, and 2ND adds nothing as it has no index.
    expect_one_shot(b, {
        // Every entry once (abc's first entry has two index entries), its
        // heading line, then its text.
        {{"-w", "abc", b.book, b.appendix}, abc + abc_rest, "", 0},
        {{"-w", "abd", "-w", "*bd", b.book}, "abd\nabd\n\nabd\nabd\n", "", 0},
        {{"-m", "word", "-w", "ab", "-s", "1", b.book}, plain_abc + abc_rest + "\nabd\nabd\n", "", 0},
        {{"-w", "abd", "-s", "DICT", "-a", b.appendix, b.book}, "abd\nabd\n", "", 0},
        {{"-w", "abd", "-m", "exact", "-w", "zzz", b.book}, "abd\nabd\n", "vquery: zzz: not found\n", 0},
        {{"-m", "glob", "-w", "ab", b.book}, "", "vquery: ab: not found\n", 1},
        {{"--word=abd", "--subbook=2ND", b.book}, "", "vquery: abd: not found\n", 1},
        {{"-w", "", b.book}, "", "vquery: : an empty word\n", 2},
        {{"-w", "abd", "-s", "3", b.book}, "", "vquery: no such subbook: 3\n", 2},
        {{"-w", "abd", b.dir.path + "/missing"}, "", "vquery: invalid book directory: " + b.dir.path + "/missing\n", 2},
        {{"-w", "abd", b.book, b.dir.path + "/missing"}, "",
         "vquery: invalid appendix directory: " + b.dir.path + "/missing\n", 2},
        {{"-w", "abd"}, "", "vquery: no book directory\nTry `vquery --help' for more information.\n", 2},
        {{"-w", "abd", "-m", "regex", b.book}, "",
         "vquery: invalid search method: regex\nTry `vquery --help' for more information.\n", 2},
        {{"--json", b.book}, "",
         "vquery: --json needs a word to look up (-w WORD)\nTry `vquery --help' for more information.\n", 2},
        {{"-w", "abd", "-x", b.book}, "", "vquery: invalid option -- 'x'\nTry `vquery --help' for more information.\n", 2},
        {{"-w", "abd", b.book, b.appendix, "more"}, "",
         "vquery: too many arguments\nTry `vquery --help' for more information.\n", 2},
        {{"-w", "abd", "-a", b.appendix, b.book, b.appendix}, "",
         "vquery: too many arguments\nTry `vquery --help' for more information.\n", 2},
    });
    // A word typed in the kanji mode: here EUC-JP.
    ProcessResult r = b.run({"-q", "-w", euc("かな"), b.book}, {});
    // Three lines for one entry: the heading, then the text, which starts with the heading again.
    EXPECT_EQ(r.out, euc("かな") + "\n" + euc("かな") + "\n" + euc("日本語の本文") + "\n");
    EXPECT_EQ(r.status, 0);
    // The history is left alone.
    EXPECT_EQ(read_file(b.home + "/.vorn_hist"), "");
}

TEST(VqueryOneShot, JsonLinesParseBack) {
    ShellBook b;
    // Without an appendix every external character is unmapped.
    ProcessResult r = b.run({"-q", "--json", "-w", "abc*", "-w", "かな", b.book}, {}, {"VORN_SJIS", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<nlohmann::json> lines;
    // Newlines inside a JSON string are written as escapes, so a raw newline can only be the end
    // of a record. Each record must have one, the last included, otherwise the test stops here.
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(nlohmann::json::parse(r.out.substr(at, end - at)));
        at = end + 1;
    }
    // Four entries for "abc*", with the doubly indexed one counted once, and one for かな. The
    // records follow the order of the -w options.
    ASSERT_EQ(lines.size(), 5u);
    const nlohmann::json &first = lines[0];
    EXPECT_EQ(first["word"], "abc*");
    EXPECT_EQ(first["subbook"], "DICT");
    EXPECT_EQ(first["title"], "辞書");
    EXPECT_EQ(first["position"], hex_position(b.abc));
    EXPECT_EQ(first["heading"], "abc");
    EXPECT_EQ(first["heading_gaiji"], nlohmann::json::array());
    // The text holds the words of a reference without any tag, and nothing for pictures, sounds or
    // characters that could not be mapped. Those references and characters are listed in fields of
    // their own.
    EXPECT_EQ(first["text"], "abc\nsee abd");
    EXPECT_EQ(first["references"], nlohmann::json::parse(R"([{"text":"abd","position":"1a:2f0"},
                                                              {"text":"","position":"5:6"}])"));
    // A position is the place in the text where the character would stand. "abc", a newline, "see
    // " and "abd" make 3 + 1 + 4 + 3 = 11, and all four are at 11 because none of them adds to the
    // text.
    EXPECT_EQ(first["gaiji"], nlohmann::json::parse(R"([{"code":"ha121","position":11},
        {"code":"ha122","position":11},{"code":"zb121","position":11},{"code":"zb122","position":11}])"));
    EXPECT_EQ(lines[1]["text"], "abc two\n");
    EXPECT_EQ(lines[3]["heading"], "abc four");
    EXPECT_EQ(lines[4]["word"], "かな");
    EXPECT_EQ(lines[4]["heading"], "かな");
    EXPECT_EQ(lines[4]["text"], "かな\n日本語の本文\n");
    EXPECT_EQ(lines[4]["references"], nlohmann::json::array());

    // Words are typed in the terminal's kanji mode; JSON is UTF-8 all the same.
    for (const auto &[mode, word] : {std::pair<std::string, std::string>{"VORN_SJIS=0", euc("かな")},
                                     {"VORN_SJIS=1", sjis("かな")}}) {
        // The word is given in the bytes of the mode, and the output must be the same UTF-8 for
        // both. Parsing the result also checks the encoding, as the parser does not accept invalid
        // UTF-8.
        r = b.run({"-q", "--json", "-w", word, "-w", "abd", b.book}, {}, {mode, "LC_ALL=C"});
        EXPECT_EQ(r.status, 0) << mode;
        ASSERT_NE(r.out.find('\n'), std::string::npos) << mode;
        EXPECT_EQ(nlohmann::json::parse(r.out.substr(0, r.out.find('\n')))["text"], "かな\n日本語の本文\n") << mode;
        EXPECT_EQ(nlohmann::json::parse(r.out.substr(r.out.find('\n') + 1))["heading"], "abd") << mode;
    }

    // A map file turns two into Unicode; the others keep their place.
    write_file(b.dir.path + "/dict.map", "hA121\tu00E9\nzB122\tu266A\n");
    r = b.run({"-q", "--json", "-g", b.dir.path + "/dict.map", "-w", "abc", "-s", "1", b.book}, {},
              {"VORN_SJIS", "LC_ALL=C"});
    EXPECT_EQ(r.err, "");
    const nlohmann::json map_line = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    // The map is applied although the kanji mode is not UTF-8, because JSON output is UTF-8 in any
    // mode.
    EXPECT_EQ(map_line["text"], "abc\nsee abdé♪");
    // é takes one place in the text, so the characters after it are at 12. Positions count
    // characters, not bytes: é has two bytes in UTF-8, which would give 13.
    EXPECT_EQ(map_line["gaiji"], nlohmann::json::parse(R"([{"code":"ha122","position":12},
                                                            {"code":"zb121","position":12}])"));

    // The appendix maps two of them; the others keep their place in the text.
    r = b.run({"-q", "--json", "-w", "abc", "-s", "DICT", b.book, b.appendix}, {}, {"LC_ALL=C"});
    const nlohmann::json mapped = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(mapped["text"], "abc\nsee abdxW");
    EXPECT_EQ(mapped["gaiji"], nlohmann::json::parse(R"([{"code":"ha122","position":12},
                                                          {"code":"zb121","position":12}])"));
}

TEST(VqueryOneShot, CommandsRunWithoutTheLoop) {
    ShellBook b;
    // Taking the history file away shows two things at once: there is no warning about it at
    // start, and the quit command does not write it.
    std::remove((b.home + "/.vorn_hist").c_str());
    // Quit ends the run, so the "show version" after it is skipped. The one on standard input must
    // not be read either, since with -e there is no command loop.
    ProcessResult r = b.run({"-q", "-e", "select 1", "-e", "search abd", "-e", "content 1", "-e", "quit", "-e",
                             "show version", b.book},
                            {"show version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " 1. " + hex_position(b.abd) + "\tabd\nabd\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(b.home + "/.vorn_hist"));
    // Commands first, then the look-up; a book that cannot be bound is an error.
    r = b.run({"-q", "-e", "set stop-code 0x1f410100", "-w", "stop", b.book}, {});
    // The stop code set by -e must already hold for the look-up. The output is the heading "stop"
    // and then the text, cut off after "before".
    EXPECT_EQ(r.out, "stop\nstop\nbefore\n");
    r = b.run({"-q", "-e", "help", b.dir.path + "/missing"}, {});
    EXPECT_EQ(r.status, 2);
    // The help command was given but not run: the bad directory is found first and ends the
    // program.
    EXPECT_EQ(r.out, "");
}

}  // namespace

namespace {

// The session that README.md shows a newcomer is what the sample book gives.
TEST(VquerySampleBook, ReadmeSession) {
    const std::string readme = read_file(std::string(VORN_SOURCE_DIR) + "/README.md");
    const std::size_t section = readme.find("## vquery");
    ASSERT_NE(section, std::string::npos);
    // The code block must start with the prompt right after the fence line, so other blocks of the
    // section are passed over.
    const std::size_t open = readme.find("```\nvquery> ", section);
    ASSERT_NE(open, std::string::npos);
    // Skips the three backquotes and the newline, so the session text begins with its first
    // prompt.
    const std::size_t start = open + 4;
    const std::string session = readme.substr(start, readme.find("```", start) - start);
    std::string input;
    // Collects the commands, which are the rest of each line that begins with the prompt. A prompt
    // found inside a line is part of some output and is stepped over by one character.
    for (std::size_t at = 0; (at = session.find("vquery> ", at)) != std::string::npos;) {
        if (at != 0 && session[at - 1] != '\n') {
            ++at;
            continue;
        }
        const std::size_t end = session.find('\n', at);
        // 8 is the length of "vquery> ", so what remains is the command as a user would type it.
        input += session.substr(at + 8, end - at - 8) + "\n";
        at = end;
    }
    // A UTF-8 terminal: the shell starts in UTF-8 mode, and the one
    // subbook is selected.  Piped in, the commands are not echoed.
    std::string output;
    // The lines that do not start with the prompt are the output, kept in order and with their
    // newlines. Every line of the session has to end with a newline, since the position of the
    // next line is found from it.
    for (std::size_t at = 0; at < session.size();) {
        const std::size_t end = session.find('\n', at) + 1;
        if (session.compare(at, 8, "vquery> ") != 0) output += session.substr(at, end - at);
        at = end;
    }
    TempDir home;
    ProcessResult r = run_process({VORN_VQUERY, VORN_SAMPLE_BOOK, std::string(VORN_SAMPLE_BOOK) + "-appendix"},
                                  input, {"HOME=" + home.path, "TERM=dumb", "INPUTRC=/dev/null", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, output);
    // The start is made without -q and with an empty home, so the history warning is the one thing
    // allowed on standard error.
    EXPECT_EQ(r.err, "Warning: History file " + home.path + "/.vorn_hist not found\b\n");
}

}  // namespace

namespace {

// An English-Japanese book: its English words are only in the keyword
// index (the word index has the kana readings), and a multi search of
// surname and given name (word index and keyword index).
struct EnglishBook {
    // The caller chooses the directory and has to keep it alive. The tests put it inside the
    // temporary directory of a ShellBook, which also gives them the environment.
    std::string dir;
    Position dog{}, cat{}, cow{}, sato_ichiro{}, sato_ken{}, suzuki_ichiro{};

    explicit EnglishBook(const std::string &directory) : dir(directory) {
        TextFileBuilder file;
        // Each entry is a heading line and one line of body text, without tags, so the tests can
        // write the full output of a look-up directly from these two strings.
        auto add = [&](const char *heading, const char *body) {
            return Position{file.append(EntryText().text(heading).newline().text(body).newline().end().bytes()), 0};
        };
        dog = add("犬", "いぬ");
        cat = add("猫", "ねこ");
        cow = add("牛", "うし");
        sato_ichiro = add("佐藤一郎", "さとういちろう");
        sato_ken = add("佐藤健", "さとうけん");
        suzuki_ichiro = add("鈴木一郎", "すずきいちろう");
        // The words here are the kana readings alone. A search for いぬ finds the dog, but "dog" is
        // not to be found this way.
        add_word_index(file, IndexEntry{0x90},
                       {{jis(euc("いぬ")), dog, dog, {}}, {jis(euc("ねこ")), cat, cat, {}}, {jis(euc("うし")), cow, cow, {}}});
        // ANIMAL belongs to all three entries and PET to the dog and the cat only. Searches for
        // several words can therefore give three entries, two, one or none.
        add_keyword_index(file, IndexEntry{},
                          keyword_entries({{dog, dog, {full_width("DOG"), full_width("ANIMAL"), full_width("PET")}},
                                           {cat, cat, {full_width("CAT"), full_width("ANIMAL"), full_width("PET")}},
                                           {cow, cow, {full_width("COW"), full_width("ANIMAL")}}}));
        // The surname has its words in the first list and the given name in the third, which the
        // shell reports as "word" and "keyword". SATO and ICHIRO each lead to two people, but only
        // one entry has both, so the test can tell a combined search from two separate ones.
        add_multi_search(file, IndexEntry{},
                         {{jis(euc("姓")),
                           {{full_width("SATO"), sato_ichiro, sato_ichiro, {}},
                            {full_width("SATO"), sato_ken, sato_ken, {}},
                            {full_width("SUZUKI"), suzuki_ichiro, suzuki_ichiro, {}}},
                           {},
                           {},
                           {}},
                          {jis(euc("名")),
                           {},
                           {},
                           {{full_width("ICHIRO"), sato_ichiro, sato_ichiro, {}},
                            {full_width("KEN"), sato_ken, sato_ken, {}},
                            {full_width("ICHIRO"), suzuki_ichiro, suzuki_ichiro, {}}},
                           {}}});
        write_catalog(dir, VORN_DISC_EB, {{jis(euc("英和")), "ENG"}});
        write_book_file(dir, "ENG/START", file.build());
    }
};

std::string listed(int n, const Position &p, const std::string &heading) {
    // Makes a line as the hit list prints it, with the number set right in two columns: 1 gives "
    // 1. " and 256 gives "256. ". The buffer of 8 bytes is enough for numbers of up to five
    // digits.
    char number[8];
    std::snprintf(number, sizeof number, "%2d. ", n);
    return number + hex_position(p) + "\t" + heading + "\n";
}

TEST(VqueryOneShot, KeywordMethodTakesTheWordsOfOneWord) {
    ShellBook b;
    EnglishBook e(b.dir.path + "/english");
    const std::string dog = euc("犬") + "\n" + euc("犬") + "\n" + euc("いぬ") + "\n";
    const std::string cat = euc("猫") + "\n" + euc("猫") + "\n" + euc("ねこ") + "\n";
    // With the keyword method one -w value is split at blanks, and an entry must have all the
    // words. "cow pet" finds nothing, since the cow lacks PET. Extra blanks and the case of
    // letters do not matter, and six words are refused with status 2.
    expect_one_shot(b, {
        {{"-m", "keyword", "-w", "dog"}, dog, "", 0},
        {{"-m", "keyword", "-w", " pet  Animal "}, dog + "\n" + cat, "", 0},
        {{"-m", "keyword", "-w", "cow pet", "-w", "cat"}, cat, "vquery: cow pet: not found\n", 0},
        {{"-m", "keyword", "-w", "a b c d e f"}, "", "vquery: a b c d e f: too many words\n", 2},
        // The word index holds the readings only.
        {{"-m", "glob", "-w", "dog"}, "", "vquery: dog: not found\n", 1},
    }, {e.dir});
    // A book without a keyword index has nothing to find that way.
    ProcessResult r = b.run({"-q", "-m", "keyword", "-w", "abc", b.book}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(VORN_VQUERY) + ": abc: not found\n");
}

TEST(VqueryKeyword, KeywordSearchFindsTheEnglishWords) {
    ShellBook b;
    EnglishBook e(b.dir.path + "/english");
    const std::string dog = listed(1, e.dog, euc("犬"));
    // Keyword hits go into the same list as search hits, so content takes their numbers, max-hits
    // limits them and a plain search goes on with the rest. A keyword search that fails takes the
    // place of the last one, so content 1 then reports an error and not the old dog entry.
    const std::vector<Step> steps = {
        {"select 1", ""},  // the one subbook is selected at start already
        {"subinfo", " title: " + euc("英和") + "\n directory: ENG\n search methods: word exactword keyword multi\n"
                    " font sizes:\n"},
        {"search dog", "An error occured in search_pattern: no such search method\n"},
        {"keyword dog", dog},
        {"show _last_search_pattern", "dog\n"},
        {"content 1", euc("犬") + "\n" + euc("いぬ") + "\n"},
        {"keyword animal", dog + listed(2, e.cat, euc("猫")) + listed(3, e.cow, euc("牛"))},
        {"keyword Pet ANIMAL", dog + listed(2, e.cat, euc("猫"))},
        {"show _last_search_pattern", "Pet ANIMAL\n"},
        {"content 2", euc("猫") + "\n" + euc("ねこ") + "\n"},
        {"content 3", "Too big: 3\n"},
        {"keyword cow pet", ""},
        {"set max-hits 1", ""},
        {"keyword animal", dog + "<more point=2>\n"},
        {"search", listed(2, e.cat, euc("猫")) + "<more point=3>\n"},
        {"search", listed(3, e.cow, euc("牛"))},
        {"search", "Last search had finished\n"},
        {"unset max-hits", ""},
        {"keyword", "keyword: too few arguments\n"},
        {"keyword a b c d e f", "An error occured in search_pattern: too many words\n"},
        {"keyword dog \"\"", "An error occured in search_pattern: an empty word\n"},
        {"content 1", "An error occured in parse_entry_id: an empty word\n"},
        {"search " + euc("いぬ"), dog},
        {"help keyword", "Usage: keyword word...\n\nSearch for entries with all the keywords.\n"},
    };
    ProcessResult r = b.run({"-q", e.dir}, commands(steps));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, transcript(steps));
    EXPECT_EQ(r.err, "");
}

TEST(VqueryKeyword, MultiSearchesListedAndRun) {
    ShellBook b;
    EnglishBook e(b.dir.path + "/english");
    // Each line names an entry field of the multi search and the kind of index behind it. The
    // string is in EUC-JP and is converted for the step that runs in SJIS mode.
    const std::string info = " multi search 1:\n  1. " + euc("姓") + "\tword\n  2. " + euc("名") + "\tkeyword\n";
    // The words are matched to the fields by place, and an empty one leaves its field out: "" and
    // ichiro asks for the given name alone and finds two people. If all are empty or blank there
    // is nothing to search for, which is an error. Three words are more than the two fields allow.
    const std::vector<Step> steps = {
        {"select 1", ""},  // the one subbook is selected at start already
        {"multiinfo", info},
        {"multi 1 sato", listed(1, e.sato_ichiro, euc("佐藤一郎")) + listed(2, e.sato_ken, euc("佐藤健"))},
        {"multi 1 sato ichiro", listed(1, e.sato_ichiro, euc("佐藤一郎"))},
        {"multi 1 \"\" ichiro",
         listed(1, e.sato_ichiro, euc("佐藤一郎")) + listed(2, e.suzuki_ichiro, euc("鈴木一郎"))},
        {"content 2", euc("鈴木一郎") + "\n" + euc("すずきいちろう") + "\n"},
        {"multi 1 suzuki ken", ""},
        {"multi 1 \" \" \"\"", "An error occured in search_pattern: no words\n"},
        {"multi 1 a b c", "multi: too many arguments\n"},
        {"multi 2 sato", "No such multi search: 2\n"},
        {"multi 0 sato", "No such multi search: 0\n"},
        {"multi x sato", "No such multi search: x\n"},
        {"multi 1", "multi: too few arguments\n"},
        {"multiinfo x", "multiinfo: too many arguments\n"},
        {"kmode sjis", "\tNow in SJIS mode\n"},
        {"multiinfo", euc_to_sjis(info)},
        {"multi 1 suzuki", listed(1, e.suzuki_ichiro, sjis("鈴木一郎"))},
        {"kmode utf8", "\tNow in UTF-8 mode\n"},
        {"multiinfo", " multi search 1:\n  1. 姓\tword\n  2. 名\tkeyword\n"},
        {"select 2", "No such numberd dictionary : 2\n"},
    };
    ProcessResult r = b.run({"-q", e.dir}, commands(steps), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, transcript(steps));
    EXPECT_EQ(r.err, "");
}

// A book whose word index has lost its last leaf page (zeros where it was):
// APPL000 .. APPL299, 64 to a leaf page, so that the first 256 (one batch
// of hits) lie before the lost page.  A second subbook, GOOD, holds the
// same entries with the index whole.
struct LostLeafBook {
    TempDir dir;
    std::string book;
    std::vector<Position> entries;

    static std::string word(int i) {
        // Seven characters and the final zero fill the buffer exactly, so the number must stay
        // below 1000. Three digits with leading zeros keep the words in number order when they are
        // sorted as text.
        char text[8];
        std::snprintf(text, sizeof text, "appl%03d", i);
        return text;
    }

    LostLeafBook() {
        book = dir.path + "/book";
        TextFileBuilder file;
        std::vector<WordEntry> words;
        // The headings are in small letters and the index keys in full-width capitals, as in the
        // other books here. The positions are kept so that the tests can write out the expected
        // hit list.
        for (int i = 0; i < 300; ++i) {
            entries.push_back(Position{file.append(narrow_entry(word(i)).newline().end().bytes()), 0});
            std::string key = word(i);
            for (char &c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
            words.push_back({full_width(key), entries.back(), entries.back(), {}});
        }
        WordIndexLayout layout;
        // With 64 entries to a leaf, 300 entries need five pages: four full ones for appl000 to
        // appl255, and a last one for the 44 words from appl256 on.
        layout.leaf_entries = 64;
        const WordIndexInfo info = add_word_index(file, IndexEntry{0x91}, words, layout);
        std::string bytes = file.build();
        // GOOD must be written before the bytes are changed, as both subbooks are made from the
        // same string.
        write_book_file(book, "GOOD/START", bytes);
        const std::size_t last_leaf = std::size_t(info.first_leaf + info.leaf_pages - 1);
        // Pages are numbered from 1, so page n starts at (n - 1) * VORN_PAGE_SIZE. The zeros take
        // up exactly one page, which leaves all other positions in the file as they were.
        bytes.replace((last_leaf - 1) * VORN_PAGE_SIZE, VORN_PAGE_SIZE, std::string(VORN_PAGE_SIZE, '\0'));
        write_catalog(book, VORN_DISC_EB, {{jis(euc("辞書")), "DICT"}, {jis(euc("良")), "GOOD"}});
        write_book_file(book, "DICT/START", bytes);
    }
};

// The library's reason for the failure, used by both tests below. The program puts its own words
// in front of it, which differ between a one-shot look-up and the shell.
const char lost_page_message[] = "unexpected format in START or HONMON file";

// A hit list that fails part-way is an error, not the end of the hits: the
// hits handed out before the failure are shown, then the library's reason.
TEST(VqueryOneShot, FailedHitListIsAnError) {
    LostLeafBook lost;
    ShellBook b;
    // The 256 entries that can be read, as a one-shot look-up prints them: the heading, the text
    // and an empty line between two entries.
    std::string entries;
    for (int i = 0; i < 256; ++i)
        entries += (i > 0 ? "\n" : "") + LostLeafBook::word(i) + "\n" + LostLeafBook::word(i) + "\n";
    const std::string error = "vquery: appl*: " + std::string(lost_page_message) + "\n";
    // All 300 entries of GOOD. Each begins with a newline, the first one too, because this text
    // follows the output of DICT and an empty line must separate them.
    std::string whole;
    for (int i = 0; i < 300; ++i) whole += "\n" + LostLeafBook::word(i) + "\n" + LostLeafBook::word(i) + "\n";
    // Puts the subbook DICT in front and the book directory at the end, so each call states only
    // what differs. The runs that search all subbooks do not use it.
    const auto one_shot = [&](std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {"vquery", "-q", "-s", "DICT"});
        args.push_back(lost.book);
        return run_process(args, "", b.environment(std::move(env)), b.dir.path, VORN_VQUERY);
    };
    ProcessResult r = one_shot({"-w", "appl*"});
    EXPECT_EQ(r.out, entries);
    EXPECT_EQ(r.err, error);
    EXPECT_EQ(r.status, 2);

    r = one_shot({"--json", "-w", "appl*"}, {"LC_ALL=C.UTF-8"});
    // One line per entry, so the count shows that all hits before the failure were written in JSON
    // form as well.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 256);
    EXPECT_EQ(nlohmann::json::parse(r.out.substr(0, r.out.find('\n')))["heading"], "appl000");
    EXPECT_EQ(r.err, error);
    EXPECT_EQ(r.status, 2);

    // Another word still counts as found; the status is the error's.
    r = one_shot({"-w", "appl001", "-w", "appl*"});
    // The entry of the good word comes first, and an empty line separates it from the entries of
    // the failing one.
    EXPECT_EQ(r.out, "appl001\nappl001\n\n" + entries);
    EXPECT_EQ(r.err, error);
    EXPECT_EQ(r.status, 2);

    // A word whose hits all lie before the lost page is found.
    r = one_shot({"-w", "appl000"});
    EXPECT_EQ(r.out, "appl000\nappl000\n");
    EXPECT_EQ(r.status, 0);

    // In every subbook: the other subbook is still searched.
    r = run_process({"vquery", "-q", "-w", "appl*", lost.book}, "", b.environment(), b.dir.path, VORN_VQUERY);
    // The output of DICT stops after its 256 entries, and all 300 of GOOD follow. The error still
    // decides the status, although the second subbook was searched completely.
    EXPECT_EQ(r.out, entries + whole);
    EXPECT_EQ(r.err, error);
    EXPECT_EQ(r.status, 2);

    // Through the look-up (the default for a word without "*"): words
    // that begin with appl2 reach the lost page, which is an error, not
    // "not found"; in every subbook, the whole one's entries come first.
    const std::string lookup_error = "vquery: appl2: DICT: " + std::string(lost_page_message) + "\n";
    r = one_shot({"-w", "appl2"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, lookup_error);
    EXPECT_EQ(r.status, 2);
    r = run_process({"vquery", "-q", "-w", "appl2", lost.book}, "", b.environment(), b.dir.path, VORN_VQUERY);
    // Compares one entry, the heading and text of appl200 at 8 characters each, and leaves the
    // order of the other ranked entries open.
    EXPECT_EQ(r.out.substr(0, 16), "appl200\nappl200\n");
    EXPECT_EQ(r.err, lookup_error);
    EXPECT_EQ(r.status, 2);
}

TEST(VquerySearch, FailedHitListIsReported) {
    LostLeafBook lost;
    ShellBook b;
    std::string listing;
    // Hit numbers start at 1 and the array at 0. There are no repeats in this book, so the numbers
    // run from 1 to 256 without gaps.
    for (int i = 0; i < 256; ++i) listing += listed(i + 1, lost.entries[std::size_t(i)], LostLeafBook::word(i));
    // 256 is also the default of max-hits, but the list must end with the error and not with a
    // line that promises more hits.
    listing += "An error occured in search_pattern: " + std::string(lost_page_message) + "\n";
    ProcessResult r = b.run({"-q", lost.book}, {"select DICT", "search appl*", "search", "search appl000"});
    // After the failure the search counts as finished, so a plain search does not try the lost
    // page again. A new search for a word on a page that can be read works as usual.
    EXPECT_EQ(r.out, listing + "Last search had finished\n" +
                         listed(1, lost.entries[0], "appl000"));
    // An error inside a session does not change the exit status, unlike in a one-shot look-up,
    // where the same failure gives 2.
    EXPECT_EQ(r.status, 0);

    r = b.run({"-q", lost.book}, {"select DICT", "lookup appl2"});
    // The look-up shows the error alone, with the name of the subbook, and none of the appl2
    // entries from the pages that can still be read.
    EXPECT_EQ(r.out, "An error occured in lookup: DICT: " + std::string(lost_page_message) + "\n");
}

}  // namespace
