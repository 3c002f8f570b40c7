#pragma once
// An attachment whose bytes are those of a file on disk. The file is opened
// only while the writer streams it, and never read into memory whole.
#include <cstdint>
#include <memory>
#include <string>

#include "message/TIdAttachment.h"
#include "platform/EIdException.h"
#include "platform/TFileStream.h"
#include "platform/TSizedFileStream.h"

// Reading side: an attachment file that vanished (blocked by a scanner).
KORVEX_DECLARE_EXCEPTION(EIdMessageCannotLoad, EIdException);

class TIdAttachmentFile : public TIdAttachment {
public:
    // Created by TIdMessageParts::Add<TIdAttachmentFile>(path). The file is
    // not opened or looked at here. BareFileName is the text after the last
    // "/", "\" or ":" of path, so no directory of this machine reaches the
    // message.
    TIdAttachmentFile(TIdMessageParts* collection, std::string path);
    // Deletes the file when IsTemporaryFile is set (a failure is ignored).
    ~TIdAttachmentFile() override;

    // Full path of the file, unchanged.
    const std::string& SourcePath() const { return sourcePath_; }
    void SetSourcePath(std::string v) { sourcePath_ = std::move(v); }
    // The open stream between OpenContentStream and CloseContentStream, or null.
    TStream* ContentStream() const { return contentStream_.get(); }
    bool IsTemporaryFile() const { return isTemporaryFile_; }
    void SetIsTemporaryFile(bool v) { isTemporaryFile_ = v; }
    bool AttachmentBlocked() const { return attachmentBlocked_; }
    // The length the file is held to while it is sent: a file that is
    // shorter or longer when read raises EFileChanged, so the message is
    // broken off rather than sent with other bytes than were counted.
    // Negative (the default): the file's length when it is first opened.
    std::int64_t ExpectedSize() const { return expectedSize_; }
    void SetExpectedSize(std::int64_t v) { expectedSize_ = v; }

    // Opens SourcePath for reading, others may read but not write it
    // meanwhile, held to ExpectedSize (see TSizedFileStream). Throws
    // EFOpenError "Cannot open file \"%s\". %s" with the system's reason,
    // or EFileChanged. A stream already open is closed first.
    TStream& OpenContentStream() override;
    void CloseContentStream() override;
    // Reading side: a new temporary file in the message's
    // AttachmentTempDirectory (or the system's temporary directory) becomes
    // SourcePath and the content stream. Throws EFCreateError.
    TStream& CreateTemporaryStream() override;
    // Reading side: closes the stream; sets AttachmentBlocked when the file
    // is gone, and then throws EIdMessageCannotLoad "Attachment %s is
    // blocked." when the message asks for it.
    void FinishTemporaryStream() override;
    // Copies the file to path; fails when path exists. Throws EIdException
    // "Error saving attachment.".
    void SaveContentToFile(const std::string& path) override;

private:
    std::string sourcePath_;
    std::unique_ptr<TStream> contentStream_;
    std::int64_t expectedSize_ = -1;
    bool isTemporaryFile_ = false;
    bool attachmentBlocked_ = false;
};
