#pragma once
// A text part: lines of text.
#include <cstdint>
#include <memory>
#include <string_view>

#include "message/TIdMessagePart.h"
#include "platform/TStream.h"
#include "platform/TStringList.h"

class TIdText : public TIdMessagePart {
public:
    // Created by TIdMessageParts::Add<TIdText>(), optionally with lines to copy.
    explicit TIdText(TIdMessageParts* collection) : TIdMessagePart(collection) {}
    TIdText(TIdMessageParts* collection, const TStringList& lines) : TIdMessagePart(collection) { body_.Assign(lines); }

    TStringList& Body() { return body_; }
    const TStringList& Body() const { return body_; }
    // Copies the lines.
    virtual void SetBody(const TStringList& lines) { body_.Assign(lines); }
    // Sets the "charset" parameter of the part's own "Content-Type" header
    // (PartHeaders), replacing one that is there; an empty value removes it.
    // A part without that header gets "text/plain", the default type of
    // RFC 2045 section 5.2. A value that is not an RFC 2045 token is quoted.
    virtual void SetHeaderCharSet(std::string_view charSet);

    // True when any byte of any line is 128 or above.
    virtual bool HasEightBitText() const;

    // The text the writer encodes, read from its beginning: every line
    // followed by CR LF (the bytes of Body().Text(), not copied). A stream
    // that reads a file may throw its read errors (EFileChanged...).
    virtual std::unique_ptr<TStream> OpenText();
    // The number of bytes OpenText gives.
    virtual std::int64_t TextSize() const;

    int PartKind() const override { return 0; }
    // From a TIdText: PartHeaders, ExtraHeaders and Body; from another part:
    // the header lists only.
    void Assign(const TIdMessagePart& source) override;

private:
    TStringList body_;
};
