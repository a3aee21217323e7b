// vexport: a hidden directory beside the output where the formats made of
// several files (a Yomitan zip per subbook, a StarDict dictionary of four
// files and its images) are written in full before anything is moved
// under a final name.  It is removed on failure, and when a signal ends
// the program.
#ifndef VEXPORT_STAGING_H
#define VEXPORT_STAGING_H

#include <string>
#include <string_view>

namespace vexport {

class Staging {
public:
    Staging() = default;
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;
    ~Staging() { remove(); }

    // Makes parent/.vexport-XXXXXX (one staging directory at a time in
    // the program).  -1 with a message in error.
    int create(const std::string &parent, std::string &error);
    const std::string &path() const { return path_; }

    // Writes bytes to path()/name (name may hold one '/' below a directory
    // made with make_directory).  -1 with a message in error.
    int write_file(const std::string &name, std::string_view bytes, std::string &error);
    int make_directory(const std::string &name, std::string &error);

    // Moves path()/name to final_path.  A file replaces a file there; a
    // directory takes the place of a directory there in one step, and the
    // one it replaced is then removed.  -1 with a message in error.
    int commit(const std::string &name, const std::string &final_path, std::string &error);

    // Removes the staging directory and all in it.
    void remove();

private:
    std::string path_;
};

}  // namespace vexport

#endif
