#pragma once
// One part of a message: a text part or an attachment. Parts are created
// only through their collection (TIdMessageParts::Add), which owns them.
#include <string>
#include <string_view>

#include "message/TIdHeaderList.h"
#include "platform/EIdException.h"

class TIdMessageParts;

// The base part is abstract; its constructor is protected, so the compiler
// refuses what this error reports in a dynamic setting.
KORVEX_DECLARE_EXCEPTION(EIdCanNotCreateMessagePart, EIdException);

class TIdMessagePart {
public:
    virtual ~TIdMessagePart() = default;
    TIdMessagePart(const TIdMessagePart&) = delete;
    TIdMessagePart& operator=(const TIdMessagePart&) = delete;

    // The collection the part belongs to.
    TIdMessageParts* Collection() const { return collection_; }

    // Transfer encoding ("base64", "quoted-printable", "7bit", "UUE", ...);
    // settled by the writer when empty.
    const std::string& ContentTransfer() const { return contentTransfer_; }
    void SetContentTransfer(std::string v) { contentTransfer_ = std::move(v); }
    // Content type; the writer supplies a default when empty.
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(std::string v) { contentType_ = std::move(v); }
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(std::string v) { charSet_ = std::move(v); }
    // Additional header lines of the part; assigning copies.
    TIdHeaderList& ExtraHeaders() { return extraHeaders_; }
    const TIdHeaderList& ExtraHeaders() const { return extraHeaders_; }
    void SetExtraHeaders(const TIdHeaderList& v) { extraHeaders_.Assign(v); }
    // Header lines held by the part itself (Content-ID, Content-Location,
    // Content-Description, Content-Disposition).
    TIdHeaderList& PartHeaders() { return partHeaders_; }
    const TIdHeaderList& PartHeaders() const { return partHeaders_; }
    // Index of the enclosing part in the same collection; -1 at the top level.
    int ParentPart() const { return parentPart_; }
    void SetParentPart(int v) { parentPart_ = v; }

    // "Content-ID", "Content-Location" and "Content-Description" in
    // PartHeaders; an empty value removes the header.
    virtual std::string ContentID() const { return partHeaders_.ReadHeader("Content-ID"); }
    virtual void SetContentID(std::string_view v) { partHeaders_.AssignHeader("Content-ID", v); }
    virtual std::string ContentLocation() const { return partHeaders_.ReadHeader("Content-Location"); }
    virtual void SetContentLocation(std::string_view v) { partHeaders_.AssignHeader("Content-Location", v); }
    std::string ContentDescription() const { return partHeaders_.ReadHeader("Content-Description"); }
    void SetContentDescription(std::string_view v) { partHeaders_.AssignHeader("Content-Description", v); }
    // "Content-Type" and "Content-Transfer-Encoding" in PartHeaders (used
    // when reading messages; the writer uses ContentType and ContentTransfer).
    virtual std::string HeaderContentType() const { return partHeaders_.ReadHeader("Content-Type"); }
    virtual void SetHeaderContentType(std::string_view v) { partHeaders_.AssignHeader("Content-Type", v); }
    virtual std::string HeaderContentTransfer() const { return partHeaders_.ReadHeader("Content-Transfer-Encoding"); }
    virtual void SetHeaderContentTransfer(std::string_view v) {
        partHeaders_.AssignHeader("Content-Transfer-Encoding", v);
    }

    // 0 for a text part, 1 for an attachment.
    virtual int PartKind() const { return 1; }

    // Copies PartHeaders and ExtraHeaders.
    virtual void Assign(const TIdMessagePart& source);

protected:
    explicit TIdMessagePart(TIdMessageParts* collection) : collection_(collection) {}

private:
    TIdMessageParts* collection_;
    std::string contentTransfer_;
    std::string contentType_;
    std::string charSet_;
    TIdHeaderList extraHeaders_;
    TIdHeaderList partHeaders_;
    int parentPart_ = -1;
};
