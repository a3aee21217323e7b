// vquery in a real terminal: tmux runs it, send-keys types, capture-pane
// reads the screen.  Line editing, completion of command names, and the
// history saved at quit and loaded at the next start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "book_writer.h"
#include "process.h"

using namespace vorn_test;

namespace {

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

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

    void start() const {
        const std::string command = "env HOME=" + quote(home) + " INPUTRC=/dev/null " + quote(VORN_VQUERY) + " -q " +
                                    quote(dir.path + "/book") + "; sleep 30";
        ASSERT_EQ(tmux("-f /dev/null new-session -d -x 100 -y 30 " + quote(command)), 0);
        ASSERT_TRUE(wait_for("vquery>"));
    }

    // Keys in tmux send-keys notation, each word one key or string.
    void keys(const std::string &keys) const { tmux("send-keys -t 0 " + keys); }

    std::string screen() const {
        std::string out;
        std::FILE *pipe = popen(("tmux -S " + quote(socket) + " capture-pane -p -t 0 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) return out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        return out;
    }

    // Waits until the screen shows the text (capture-pane drops trailing
    // blanks); gives up after twenty seconds (a loaded machine is slow).
    bool wait_for(const std::string &text) const {
        for (int i = 0; i < 1000; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "never shown: " << text << "\nscreen:\n" << screen();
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
    bool saved = false;
    for (int i = 0; i < 250 && !saved; ++i) {
        saved = file_exists(t.home + "/.vorn_hist");
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(read_file(t.home + "/.vorn_hist"), "set colour blue\nshow colour\n");
    t.tmux("kill-server");

    t.start();
    t.keys("Up Up");
    EXPECT_TRUE(t.wait_for("vquery> set colour blue"));
    t.keys("Enter 'show colour' Enter");
    EXPECT_TRUE(t.wait_for("blue\nvquery>"));
}

}  // namespace
