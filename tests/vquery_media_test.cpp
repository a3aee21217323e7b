// vquery with colour pictures and sounds: the tags in entry text, the media
// listing and the save command, on the sample book.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book_writer.h"
#include "media_writer.h"
#include "process.h"
#include "text_writer.h"

using namespace vorn_test;

namespace {

ProcessResult session(const std::string &home, const std::vector<std::string> &lines, const std::string &cwd = "") {
    std::string input;
    for (const std::string &l : lines) input += l + "\n";
    return run_process({VORN_VQUERY, "-q", VORN_SAMPLE_BOOK}, input,
                       {"HOME=" + home, "TERM=dumb", "INPUTRC=/dev/null", "VORN_SJIS=0"}, cwd);
}

TEST(VqueryMedia, TagsListingAndSaving) {
    TempDir home;
    ProcessResult r = session(home.path, {"select 1", "search bell", "content 1", "media", "save 1 bell.wav",
                                          "save 2 tune.mid", "save 3 rainbow.jpg", "save 1 tune.mid",
                                          "save -f 1 tune.mid", "save 4 x", "save 5b:23e second.jpg",
                                          "save 5c:0-5f:75f again.wav", "save 5b:23f x", "save 1:2:3 x", "save 1"},
                              home.path);
    EXPECT_EQ(r.status, 0);
    // Tags: kind at the start, position(s) at the end.  The listing: the
    // area object by object, the sound area, the tags of the last content.
    const std::string expected =
        " 1. 4c:0\tbell\n"
        "bell\n" + euc("〔名〕鈴（すず）") + "\n(a metal cup that rings)\n" + euc("音：") + "<sound=wave>" +
        euc("鈴の音") + "</sound=5c:0-5f:75f>" + euc("　曲：") + "<sound=midi>" + euc("ドレミ") +
        "</sound=5f:760-5f:7c1>\n<color-picture=jpeg>" + euc("虹") + "</color-picture=5b:23e>\n"
        "Color pictures:\n 1. 59:0\tbmp\t4662\n 2. 5b:23e\tjpeg\t306\n 3. 5b:378\tjpeg\t210\n"
        "Sound area: 5c:0-5f:7ff\nIn the last content:\n"
        " 1. sound=wave\t5c:0-5f:75f\n 2. sound=midi\t5f:760-5f:7c1\n 3. color-picture=jpeg\t5b:23e\n"
        "Saved wave, 8044 bytes, to bell.wav\n"
        "Saved midi, 98 bytes, to tune.mid\n"
        "Saved jpeg, 306 bytes, to rainbow.jpg\n"
        "File exists: tune.mid (save -f overwrites it)\n"
        "Saved wave, 8044 bytes, to tune.mid\n"
        "No such tag: 4\n"
        "Saved jpeg, 306 bytes, to second.jpg\n"
        "Saved wave, 8044 bytes, to again.wav\n"
        "An error occured in command_save: unexpected format in START or HONMON file\n"
        "Invalid object: 1:2:3\n"
        "save: too few arguments\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(file_exists(home.path + "/x"));

    // Byte for byte what the sample book was made from.
    const std::string wave = wave_file(8000, 1, 16, 4000);
    EXPECT_EQ(read_file(home.path + "/bell.wav"), wave);
    EXPECT_EQ(read_file(home.path + "/again.wav"), wave);
    EXPECT_EQ(read_file(home.path + "/tune.mid"), wave);  // overwritten by save -f 1
    EXPECT_EQ(read_file(home.path + "/rainbow.jpg"), jpeg_file(64, 40, 3));
    EXPECT_EQ(read_file(home.path + "/second.jpg"), jpeg_file(64, 40, 3));
}

TEST(VqueryMedia, PicturesInTheMenu) {
    TempDir home;
    ProcessResult r = session(home.path, {"select 1", "menu", "media"});
    EXPECT_NE(r.out.find("<color-picture=jpeg></color-picture=5b:378>" + euc("和英：")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nIn the last content:\n 1. color-picture=jpeg\t5b:378\n"), std::string::npos);
}

}  // namespace
