#pragma once
// Where the user's settings file lives, and reading it whole.
#include <cstddef>
#include <string>

namespace usersettings {

// The program's settings folder: Windows "%APPDATA%\korvex"; elsewhere
// "$XDG_CONFIG_HOME/korvex" (when that is an absolute path), else
// "$HOME/.config/korvex" (HOME, else the user database). Empty when none
// can be found. Nothing is created.
std::string Folder();
// The path of `fileName` in Folder(); empty when there is no folder.
std::string InFolder(const std::string& fileName);

struct FileText {
    enum class Status {
        Read,      // `text` holds the whole file
        Missing,   // nothing at that path (or a folder on the way is missing)
        Failed,    // it exists but cannot be read: `reason` says why
        TooLarge,  // longer than the limit asked for
    };
    Status status = Status::Failed;
    std::string text;
    std::string reason;  // the system's words, for Failed
};

// Reads the file at `path` (UTF-8 on every system) whole, when it is at
// most maxBytes long. A folder is Failed with the system's reason.
FileText ReadWholeFile(const std::string& path, std::size_t maxBytes);

// A path written in the file `file`: unchanged when it is absolute, else
// taken from the folder `file` is in (an empty path stays empty).
std::string PathBeside(const std::string& file, const std::string& path);

}  // namespace usersettings
