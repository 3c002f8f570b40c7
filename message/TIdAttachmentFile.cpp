/*
 * Backs an attachment with a file path. For sending, OpenContentStream opens the file as a
 * size-checked stream held in contentStream_ until it is closed. For receiving,
 * CreateTemporaryStream makes a temporary file that becomes the source path and is marked for
 * deletion; FinishTemporaryStream then checks that the file still exists. contentStream_ is the
 * one shared stream and is reset before each new open. SaveContentToFile copies the file itself in
 * 64 KiB reads and does not use that stream.
 */
#include "message/TIdAttachmentFile.h"

#include <vector>

#include "message/TIdMessage.h"
#include "message/TIdMessageParts.h"
#include "platform/FileSystem.h"

namespace {

// The text after the last "/", "\" or ":": "/" separates directories here,
// "\" and ":" in paths written for other systems.
std::string BareName(const std::string& path) {
    // "C:\dir\a.txt" gives "a.txt" and "c:a" gives "a"; a path with no separator is returned
    // whole.
    std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

TIdAttachmentFile::TIdAttachmentFile(TIdMessageParts* collection, std::string path)
    : TIdAttachment(collection), sourcePath_(std::move(path)) {
    SetBareFileName(BareName(sourcePath_));
}

TIdAttachmentFile::~TIdAttachmentFile() {
    // The stream is closed before the file is removed, so the file is not held open while it is
    // deleted.
    contentStream_.reset();
    if (isTemporaryFile_) filesys::RemoveFile(sourcePath_);
}

TStream& TIdAttachmentFile::OpenContentStream() {
    contentStream_.reset();
    auto stream = std::make_unique<TSizedFileStream>(sourcePath_, expectedSize_);
    // A negative expected size becomes the length found at the first open, so a later open holds
    // the file to that same length.
    expectedSize_ = stream->Size();
    contentStream_ = std::move(stream);
    return *contentStream_;
}

void TIdAttachmentFile::CloseContentStream() { contentStream_.reset(); }

TStream& TIdAttachmentFile::CreateTemporaryStream() {
    TIdMessage* message = Collection() ? Collection()->Owner() : nullptr;
    std::string path = filesys::CreateTemporaryFile(message ? message->AttachmentTempDirectory() : std::string());
    // Any earlier stream is closed before the source path changes to the new file.
    contentStream_.reset();
    sourcePath_ = path;
    isTemporaryFile_ = true;
    contentStream_ = std::make_unique<TFileStream>(sourcePath_, TFileMode::fmCreate);
    return *contentStream_;
}

void TIdAttachmentFile::FinishTemporaryStream() {
    contentStream_.reset();
    // The file counts as blocked only when it no longer exists after it was written.
    attachmentBlocked_ = !filesys::Exists(sourcePath_);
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
    // A negative handle means the file could not be created, which includes a path that already
    // exists.
    const long long file = filesys::CreateNewFile(path);
    if (file < 0) throw EIdException("Error saving attachment.");
    std::vector<char> buf(1 << 16);
    bool ok = true;
    try {
        for (;;) {
            std::size_t n = source->Read(buf.data(), buf.size());
            if (n == 0) break;
            if (!filesys::WriteAll(file, buf.data(), n)) {
                ok = false;
                break;
            }
        }
    } catch (const Exception&) {
        ok = false;
    }
    // A failed close also counts as failure, and the partial file is then removed before the error
    // is thrown.
    if (!filesys::CloseFile(file)) ok = false;
    if (!ok) {
        filesys::RemoveFile(path);
        throw EIdException("Error saving attachment.");
    }
}
