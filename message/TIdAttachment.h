#pragma once
// An attachment: bytes that the writer streams from a content stream.
#include <string>
#include <string_view>

#include "message/TIdMessagePart.h"
#include "platform/TStream.h"

class TIdAttachment : public TIdMessagePart {
public:
    // The file name without its directory: the writer's "name" and
    // "filename" parameters and the UU "begin" line.
    const std::string& BareFileName() const { return bareFileName_; }
    void SetBareFileName(std::string v) { bareFileName_ = std::move(v); }

    // The "Content-Disposition" value up to its first ";".
    virtual std::string ContentDisposition() const;
    // The "name" parameter of the part's own "Content-Type" header
    // (PartHeaders), unquoted; empty when there is none.
    virtual std::string ContentTypeName() const;
    virtual void SetContentDisposition(std::string_view v) { PartHeaders().AssignHeader("Content-Disposition", v); }

    // Opens the content for reading from its beginning and returns it; the
    // attachment keeps it until CloseContentStream.
    virtual TStream& OpenContentStream() = 0;
    // Closes the stream that OpenContentStream opened.
    virtual void CloseContentStream() = 0;
    // Reading side: a new stream that receives the content.
    virtual TStream& CreateTemporaryStream() = 0;
    virtual void FinishTemporaryStream() = 0;

    // Copies the whole content to path, replacing an existing file.
    virtual void SaveContentToFile(const std::string& path);
    // Copies the whole content into stream, in slices; the content stream is
    // closed again whether or not the copy succeeds.
    virtual void SaveContentToStream(TStream& stream);

    int PartKind() const override { return 1; }
    // PartHeaders and ExtraHeaders, and from an attachment BareFileName.
    void Assign(const TIdMessagePart& source) override;

protected:
    explicit TIdAttachment(TIdMessageParts* collection) : TIdMessagePart(collection) {}

private:
    std::string bareFileName_;
};
