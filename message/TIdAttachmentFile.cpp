#include "message/TIdAttachmentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "message/TIdMessage.h"
#include "message/TIdMessageParts.h"

namespace {

// The text after the last "/", "\" or ":": "/" separates directories here,
// "\" and ":" in paths written for other systems.
std::string BareName(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool WriteAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

TIdAttachmentFile::TIdAttachmentFile(TIdMessageParts* collection, std::string path)
    : TIdAttachment(collection), sourcePath_(std::move(path)) {
    SetBareFileName(BareName(sourcePath_));
}

TIdAttachmentFile::~TIdAttachmentFile() {
    contentStream_.reset();
    if (isTemporaryFile_) ::unlink(sourcePath_.c_str());
}

TStream& TIdAttachmentFile::OpenContentStream() {
    contentStream_.reset();
    contentStream_ = std::make_unique<TFileStream>(sourcePath_, TFileMode::fmOpenRead);
    return *contentStream_;
}

void TIdAttachmentFile::CloseContentStream() { contentStream_.reset(); }

TStream& TIdAttachmentFile::CreateTemporaryStream() {
    std::string dir;
    TIdMessage* message = Collection() ? Collection()->Owner() : nullptr;
    if (message && !message->AttachmentTempDirectory().empty()) {
        dir = message->AttachmentTempDirectory();
    } else {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = dir + "/korvex-attachment-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
    ::close(fd);
    contentStream_.reset();
    sourcePath_ = name.data();
    isTemporaryFile_ = true;
    contentStream_ = std::make_unique<TFileStream>(sourcePath_, TFileMode::fmCreate);
    return *contentStream_;
}

void TIdAttachmentFile::FinishTemporaryStream() {
    contentStream_.reset();
    struct stat st {};
    attachmentBlocked_ = ::stat(sourcePath_.c_str(), &st) != 0;
    TIdMessage* message = Collection() ? Collection()->Owner() : nullptr;
    if (attachmentBlocked_ && message && message->ExceptionOnBlockedAttachments())
        throw EIdMessageCannotLoad("Attachment " + sourcePath_ + " is blocked.");
}

void TIdAttachmentFile::SaveContentToFile(const std::string& path) {
    std::unique_ptr<TFileStream> source;
    try {
        source = std::make_unique<TFileStream>(sourcePath_, TFileMode::fmOpenRead);
    } catch (const EStreamError&) {
        throw EIdException("Error saving attachment.");
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw EIdException("Error saving attachment.");
    std::vector<char> buf(1 << 16);
    bool ok = true;
    try {
        for (;;) {
            std::size_t n = source->Read(buf.data(), buf.size());
            if (n == 0) break;
            if (!WriteAll(fd, buf.data(), n)) {
                ok = false;
                break;
            }
        }
    } catch (const Exception&) {
        ok = false;
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(path.c_str());
        throw EIdException("Error saving attachment.");
    }
}
