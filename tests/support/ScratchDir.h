#pragma once
// A fresh directory under the system's temporary folder for one test or
// fixture, removed with everything in it when the object goes; and the
// whole-file read the tests share.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// Every byte of the file at `path`; "" when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScratchDir {
public:
    // `tag` becomes part of the directory name, to tell the users apart.
    explicit ScratchDir(const std::string& tag = "scratch") {
        std::string tmpl = (std::filesystem::temp_directory_path() / ("korvex-" + tag + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
        dir_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Dir() const { return dir_; }
    // The path of `name` inside the directory (nothing is created).
    std::string Path(const std::string& name) const { return (std::filesystem::path(dir_) / name).string(); }
    // Writes `content` to `name` inside the directory; returns its path.
    std::string File(const std::string& name, const std::string& content) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::string dir_;
};
