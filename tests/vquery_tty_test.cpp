// vquery in a real terminal: tmux runs it, send-keys types, capture-pane
// reads the screen.  Line editing, completion of command names, the history
// saved at quit and loaded at the next start; on a UTF-8 terminal the
// start-up mode, Ctrl-C, colour reset, references followed, the only
// subbook selected, and kanji bytes typed in every mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "book_writer.h"
#include "index_writer.h"
#include "process.h"
#include "text_file_writer.h"
#include "text_writer.h"

using namespace vorn_test;

namespace {

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A book of one subbook: apple refers to りんご, which refers back.
struct FruitBook {
    std::string path;
    Position apple{}, ringo{};

    explicit FruitBook(const std::string &directory) : path(directory) {
        TextFileBuilder file;
        // Both entries are laid out once to learn where they start.
        apple = Position{file.next_page(), 0};
        ringo = Position{apple.page + 1, 0};
        EntryText a;
        a.narrow_start().raw(full_width("apple")).narrow_end().newline().text("林檎").reference_start();
        a.text("りんご").reference_end(unsigned(ringo.page), 0).newline().end();
        EntryText r;
        r.text("りんご").newline().text("林檎").reference_start().narrow_start().raw(full_width("apple"));
        r.narrow_end().reference_end(unsigned(apple.page), 0).newline().end();
        if (file.append(a.bytes()) != apple.page || file.append(r.bytes()) != ringo.page)
            throw std::runtime_error("entries not where expected");
        add_word_index(file, IndexEntry{0x91}, {{full_width("APPLE"), apple, apple, {}},
                                                {jis(euc("りんご")), ringo, ringo, {}}});
        write_catalog(path, VORN_DISC_EB, {{jis(euc("果物")), "FRUIT"}});
        write_book_file(path, "FRUIT/START", file.build());
    }
};

// One tmux server of its own with one pane running vquery.
struct Terminal {
    TempDir dir;
    std::string socket;
    std::string home;

    Terminal() {
        socket = dir.path + "/tmux.sock";
        home = dir.path + "/home";
        make_directories(home);
        write_catalog(dir.path + "/book", VORN_DISC_EB, {{"Book", "DICT"}});
    }
    ~Terminal() { tmux("kill-server"); }

    int tmux(const std::string &arguments) const {
        return std::system(("tmux -S " + quote(socket) + " " + arguments + " >/dev/null 2>&1").c_str());
    }

    // vquery with the environment entries given (LANG=C.UTF-8 unless
    // overridden); after it ends, the pane prints "ended" and waits.
    void start(const std::string &book = "", const std::string &environment = "") const {
        const std::string command = "env -u VORN_SJIS -u NO_COLOR -u LC_ALL HOME=" + quote(home) +
                                    " INPUTRC=/dev/null LANG=C.UTF-8 " + environment + " " + quote(VORN_VQUERY) +
                                    " -q " + quote(book.empty() ? dir.path + "/book" : book) +
                                    "; echo ended; sleep 30";
        // A server just told to stop may still hold the socket for a moment:
        // the new session is tried again until it starts.
        int status = -1;
        for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
            status = tmux("-f /dev/null new-session -d -x 100 -y 30 " + quote(command));
            if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(wait_for("vquery>"));
    }

    // Keys in tmux send-keys notation, each word one key or string.
    void keys(const std::string &keys) const { tmux("send-keys -t 0 " + keys); }
    // Bytes as they are, whatever the terminal's character set.
    void bytes(const std::string &bytes) const {
        std::string hex;
        for (unsigned char c : bytes) {
            char two[4];
            std::snprintf(two, sizeof two, " %02x", c);
            hex += two;
        }
        tmux("send-keys -t 0 -H" + hex);
    }

    // The screen; with attributes, the escape sequences that give them.
    std::string screen(bool attributes = false) const {
        std::string out;
        std::FILE *pipe = popen(("tmux -S " + quote(socket) + " capture-pane -p " + (attributes ? "-e " : "") +
                                 "-t 0 2>/dev/null")
                                    .c_str(),
                                "r");
        if (pipe == nullptr) return out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        return out;
    }

    // Waits until the screen shows the text (capture-pane drops trailing
    // blanks); gives up after twenty seconds (a loaded machine is slow).
    bool wait_for(const std::string &text, bool attributes = false) const {
        for (int i = 0; i < 1000; ++i) {
            if (screen(attributes).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "never shown: " << text << "\nscreen:\n" << screen(attributes);
        return false;
    }

    bool wait_for_file(const std::string &path) const {
        for (int i = 0; i < 1000; ++i) {
            if (file_exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "never written: " << path;
        return false;
    }
};

TEST(VqueryTerminal, LineEditingAndCompletion) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    Terminal t;
    t.start();
    // Typed with a mistake, corrected by moving left and inserting.
    t.keys("'show vrsion' Left Left Left Left Left e Enter");
    EXPECT_TRUE(t.wait_for("vquery 1.3 (with Vorn 2.3)"));
    // Start of line, kill to the end, retype.
    t.keys("'xyz' C-a C-k 'help quit' Enter");
    EXPECT_TRUE(t.wait_for("Quit program."));
    // Completion of a command name: co offers the three commands.
    t.keys("co Tab Tab");
    EXPECT_TRUE(t.wait_for("copyright"));
    const std::string shown = t.screen();
    EXPECT_NE(shown.find("color"), std::string::npos) << shown;
    EXPECT_NE(shown.find("content"), std::string::npos) << shown;
    // A unique prefix completes in place.
    t.keys("C-u 'subi' Tab Enter");
    EXPECT_TRUE(t.wait_for(" title: "));  // the book's one subbook is selected at start
    t.keys("'keyw' Tab Enter");
    EXPECT_TRUE(t.wait_for("keyword: too few arguments"));
    t.keys("'multii' Tab 'x' Enter");
    EXPECT_TRUE(t.wait_for("multiinfo: too many arguments"));
    // A later word is completed by Readline's default, as a file name.
    write_file(t.dir.path + "/unique-name-for-completion", "");
    t.keys("'book " + t.dir.path + "/unique-name-for-c' Tab");
    EXPECT_TRUE(t.wait_for("unique-name-for-completion"));
}

TEST(VqueryTerminal, HistorySavedAtQuitAndLoadedAtStart) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    Terminal t;
    t.start();
    t.keys("'set colour blue' Enter");
    t.keys("'show colour' Enter");
    EXPECT_TRUE(t.wait_for("blue"));
    t.keys("quit Enter");
    ASSERT_TRUE(t.wait_for_file(t.home + "/.vorn_hist"));
    EXPECT_EQ(read_file(t.home + "/.vorn_hist"), "set colour blue\nshow colour\n");
    t.tmux("kill-server");

    t.start();
    t.keys("Up Up");
    EXPECT_TRUE(t.wait_for("vquery> set colour blue"));
    t.keys("Enter 'show colour' Enter");
    EXPECT_TRUE(t.wait_for("blue\nvquery>"));
}

TEST(VqueryTerminal, Utf8StartOnlySubbookAndFollow) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    Terminal t;
    FruitBook book(t.dir.path + "/fruit");
    t.start(book.path);
    t.keys("kmode Enter");
    EXPECT_TRUE(t.wait_for("Now in UTF-8 mode"));
    // No select: the one subbook is chosen; the word is typed in UTF-8.
    t.keys("'search りんご' Enter");
    EXPECT_TRUE(t.wait_for(" 1. " + hex_position(book.ringo) + " りんご"));
    t.keys("'content 1' Enter");
    EXPECT_TRUE(t.wait_for("林檎<reference>apple</reference=" + hex_position(book.apple) + ">[1]"));
    t.keys("'follow 1' Enter");
    EXPECT_TRUE(t.wait_for("林檎<reference>りんご</reference=" + hex_position(book.ringo) + ">[1]"));
    t.keys("'follow 1' Enter");
    EXPECT_TRUE(t.wait_for("林檎<reference>apple</reference=" + hex_position(book.apple) + ">[1]\nvquery> "));
}

TEST(VqueryTerminal, InterruptCancelsTheLineAndReachesOnlyThePager) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    Terminal t;
    FruitBook book(t.dir.path + "/fruit");
    // A pager that takes its input, then waits until interrupted.
    const std::string pager = t.dir.path + "/pager.sh";
    write_file(pager, "#!/bin/sh\ncat > /dev/null\necho waiting\nsleep 60\n");
    chmod(pager.c_str(), 0755);
    t.start(book.path);
    t.keys("'show vers'");
    ASSERT_TRUE(t.wait_for("vquery> show vers"));
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("vquery> show vers\nvquery>"));
    t.keys("'show prompt' Enter");
    EXPECT_TRUE(t.wait_for("vquery> show vers\nvquery> show prompt\nvquery>\nvquery>"));
    t.keys("'pager " + pager + "' Enter 'content " + hex_position(book.apple) + "' Enter");
    ASSERT_TRUE(t.wait_for("waiting"));
    t.keys("C-c");
    // The terminal echoes the interrupt the pager got; the shell goes on.
    EXPECT_TRUE(t.wait_for("waiting\n^C\nvquery>"));
    t.keys("'show version' Enter");
    EXPECT_TRUE(t.wait_for("vquery 1.3 (with Vorn 2.3)"));
    // The end of input saves the history as quit does; the cancelled line
    // is not in it.
    t.keys("C-d");
    ASSERT_TRUE(t.wait_for("ended"));
    ASSERT_TRUE(t.wait_for_file(t.home + "/.vorn_hist"));
    EXPECT_EQ(read_file(t.home + "/.vorn_hist"),
              "show prompt\npager " + pager + "\ncontent " + hex_position(book.apple) + "\nshow version\n");
}

// The escape sequences tmux gives for the attributes of the text at `at`.
std::string attributes_at(const std::string &shown, std::size_t at) {
    std::size_t start = at;
    while (start >= 3 && shown[start - 1] == 'm') {
        const std::size_t escape = shown.rfind('\033', start - 1);
        if (escape == std::string::npos || shown.find_first_not_of("[0123456789;", escape + 1) != start - 1) break;
        start = escape;
    }
    return shown.substr(start, at - start);
}

// Text with the terminal's own attributes: reset, and no colour after.
void expect_plain(const std::string &shown, const std::string &text) {
    const std::size_t at = shown.find(text);
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string attributes = attributes_at(shown, at);
    const std::size_t reset = attributes.rfind("\033[0m");
    ASSERT_NE(reset, std::string::npos) << attributes;
    for (const char *colour : {"\033[1m", "\033[31m", "\033[32m", "\033[45m"})
        EXPECT_EQ(attributes.find(colour, reset), std::string::npos) << attributes;
}

TEST(VqueryTerminal, ColourIsResetWhenTurnedOffAndAtTheEnd) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    for (const char *leave : {"quit Enter", "C-d"}) {
        SCOPED_TRACE(leave);
        Terminal t;
        t.start();
        t.keys("'color red' Enter 'show prompt' Enter");
        // Bold red on purple: tmux shows the attributes it holds.
        EXPECT_TRUE(t.wait_for("\033[1m\033[31m\033[45m", true));
        t.keys("'color off' Enter 'set prompt >>' Enter");
        EXPECT_TRUE(t.wait_for("Now color mode is off.\nvquery> set prompt >>\n>>"));
        // After "off", text has the terminal's own attributes again.
        expect_plain(t.screen(true), "Now color mode is off.");
        t.keys("'color green' Enter");
        EXPECT_TRUE(t.wait_for("\033[32m", true));
        // And so has what follows the shell.
        t.keys(leave);
        ASSERT_TRUE(t.wait_for("ended"));
        expect_plain(t.screen(true), "ended");
    }
}

TEST(VqueryTerminal, KanjiBytesPassThroughInEveryLocale) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    for (const char *locale : {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "LC_ALL=C"}) {
        SCOPED_TRACE(locale);
        Terminal t;
        FruitBook book(t.dir.path + "/fruit");
        t.start(book.path, locale);
        // The heading itself is not text to a UTF-8 terminal.
        const std::string hit = " 1. " + hex_position(book.ringo);
        // Shift JIS: りんご is three two-byte characters.
        t.keys("'kmode sjis' Enter 'search '");
        t.bytes(sjis("りんご"));
        t.keys("Enter");
        EXPECT_TRUE(t.wait_for(hit));
        // EUC-JP, twice: no byte of one line may turn up in the next.
        t.keys("'kmode euc' Enter 'set w '");
        t.bytes(euc("りんご"));
        t.keys("Enter 'search '");
        t.bytes(euc("りんご"));
        t.keys("Enter 'search apple' Enter");
        EXPECT_TRUE(t.wait_for(" 1. " + hex_position(book.apple) + " apple"));
        t.keys("quit Enter");
        ASSERT_TRUE(t.wait_for("ended"));
        EXPECT_EQ(read_file(t.home + "/.vorn_hist"), "kmode sjis\nsearch " + sjis("りんご") + "\nkmode euc\nset w " +
                                                         euc("りんご") + "\nsearch " + euc("りんご") +
                                                         "\nsearch apple\n");
        const std::string shown = t.screen();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n') > 0, true);
        // Both Japanese searches found the entry.
        std::size_t hits = 0;
        for (std::size_t at = 0; (at = shown.find(hit, at)) != std::string::npos; ++at) ++hits;
        EXPECT_EQ(hits, 2u) << shown;
    }
}

}  // namespace
