/*
 * Finds the per-user settings folder and reads files in it or next to them. Folder takes an
 * absolute XDG_CONFIG_HOME, or else a home folder plus .config, and adds the korvex folder to it.
 * An empty result means there is no folder, and InFolder passes that on instead of building a
 * relative path. ReadWholeFile loads a file up to a byte limit and reports Missing, Failed,
 * TooLarge or Read with a reason. PathBeside resolves a relative path against the folder of the
 * file that names it.
 */
#include "platform/UserSettings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace usersettings {

std::string Folder() {
    // XDG Base Directory: a relative XDG_CONFIG_HOME is invalid and ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // For example, XDG_CONFIG_HOME=/home/u/.cfg gives /home/u/.cfg/korvex; an unset, empty or
    // relative value falls through to HOME.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/korvex";
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, so the home folder from the password database is used
    // instead.
    if (home == nullptr || home[0] == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') return {};
    std::string folder = home;
    // The slash check avoids a doubled slash: HOME=/ gives /.config/korvex, not //.config/korvex.
    if (folder.back() != '/') folder += '/';
    return folder + ".config/korvex";
}

std::string InFolder(const std::string& fileName) {
    const std::string folder = Folder();
    return folder.empty() ? std::string() : folder + "/" + fileName;
}

FileText ReadWholeFile(const std::string& path, std::size_t maxBytes) {
    FileText result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // ENOTDIR, where part of the path is a file, counts as Missing like ENOENT; any other open
        // error is Failed.
        result.status = error == ENOENT || error == ENOTDIR ? FileText::Status::Missing : FileText::Status::Failed;
        result.reason = std::strerror(error);
        return result;
    }
    char buf[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.status = FileText::Status::Failed;
            result.reason = std::strerror(errno);
            result.text.clear();
            break;
        }
        if (got == 0) {
            result.status = FileText::Status::Read;
            break;
        }
        // The limit is checked before appending, so the text never grows past maxBytes. A file of
        // exactly maxBytes still reads. TooLarge and Failed both leave the text empty.
        if (result.text.size() + static_cast<std::size_t>(got) > maxBytes) {
            result.status = FileText::Status::TooLarge;
            result.text.clear();
            break;
        }
        result.text.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return result;
}

std::string PathBeside(const std::string& file, const std::string& path) {
    // An empty or absolute path is returned as it is. For example, file "/etc/k/a.conf" with path
    // "certs/ca.pem" gives "/etc/k/certs/ca.pem". A file name with no slash leaves the path
    // unchanged.
    if (path.empty() || path[0] == '/') return path;
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return path;
    return file.substr(0, slash + 1) + path;
}

}  // namespace usersettings
