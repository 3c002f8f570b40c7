/*
 * Implements the message object's setters, reset routines and default lookups. Construction wires
 * the part collection to this message and then runs ResetAll, so every header field, list and flag
 * starts from the values ResetHeader sets. The header-encoding defaults come from the system
 * language, are adjusted for a few charsets and are then offered to OnInitializeISO.
 * MakeAttachment lets the owner supply a reading-side attachment and falls back to a file
 * attachment otherwise.
 */
#include "message/TIdMessage.h"

#include "message/TIdAttachmentFile.h"
#include "platform/ByteString.h"

// partList_ gets this message as its owner; ResetAll then clears every field.
TIdMessage::TIdMessage(TIdBaseComponent* owner) : TIdBaseComponent(owner), partList_(this) {
    noDecode_ = false;
    ResetAll();
    encoding_ = TIdMessageEncoding::meDefault;
}

TIdMessage::~TIdMessage() = default;

// Reading the first author on an empty list adds one empty item, so the returned reference is
// always valid.
TIdEMailAddressItem& TIdMessage::From() {
    if (fromList_.Count() == 0) fromList_.Add();
    return fromList_[0];
}

// The early return keeps an already set Date when false is set again, instead of overwriting it
// with the current time.
void TIdMessage::SetUseNowForDate(bool v) {
    if (v == UseNowForDate()) return;
    date_ = v ? 0 : datetime::Now();
}

void TIdMessage::SetEncoding(TIdMessageEncoding v) {
    encoding_ = v;
    // Both meDefault and mePlainText select "UUE".
    SetAttachmentEncoding(v == TIdMessageEncoding::meMIME ? "MIME" : "UUE");
}

void TIdMessage::SetAttachmentTempDirectory(std::string_view v) {
    if (v == attachmentTempDirectory_) return;
    std::string dir(v);
    // Strips one trailing '/' or '\', so "tmp/" becomes "tmp". A lone "/" is kept, and "tmp//"
    // becomes "tmp/".
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    attachmentTempDirectory_ = std::move(dir);
}

void TIdMessage::RaiseInitializeIso(TTransfer& transfer, char& headerEncoding, std::string& charSet) {
    if (OnInitializeISO) OnInitializeISO(transfer, headerEncoding, charSet);
}

void TIdMessage::ResetAll() {
    ResetHeader();
    ResetBody();
}

TIdAttachment& TIdMessage::MakeAttachment(const TIdHeaderList& headers) {
    TIdAttachment* attachment = nullptr;
    // The handler may leave attachment null; the fallback then adds a TIdAttachmentFile with an
    // empty path to PartList.
    if (OnCreateAttachment) OnCreateAttachment(*this, headers, attachment);
    if (attachment) return *attachment;
    return partList_.Add<TIdAttachmentFile>(std::string());
}

void TIdMessage::ResetHeader() {
    ccList_.Clear();
    bccList_.Clear();
    date_ = 0;
    fromList_.Clear();
    newsGroups_.Clear();
    organization_.clear();
    references_.clear();
    replyTo_.Clear();
    subject_.clear();
    recipients_.Clear();
    priority_ = TIdMessagePriority::mpNormal;
    receiptRecipient_.SetText("");
    contentType_.clear();
    charSet_.clear();
    contentTransferEncoding_.clear();
    contentDisposition_.clear();
    sender_.SetText("");
    rawHeaders_.Clear();
    extraHeaders_.Clear();
    boundaryStack_.ClearLevels();
    lastGeneratedHeaders_.Clear();
    encoding_ = TIdMessageEncoding::meDefault;
    convertPreamble_ = true;
    singlePartMime_ = false;
}

void TIdMessage::ResetBody() {
    partList_.Clear();
    body_.Clear();
}

// An empty Body counts as blank.
bool TIdMessage::BodyIsBlank() const {
    for (const auto& line : body_)
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

bool TIdMessage::CheckSinglePartMime() {
    // Cleared first, so a failed check also resets an earlier true value.
    singlePartMime_ = false;
    // A lone container part ("multipart/...") cannot stand as the whole
    // message: its children need the multipart wrapper and its boundary.
    if (encoding_ == TIdMessageEncoding::meMIME && partList_.Count() == 1 && BodyIsBlank() &&
        !bytes::StartsText("multipart/", partList_[0].ContentType()))
        singlePartMime_ = true;
    return singlePartMime_;
}

// Starts from 8-bit transfer, 'B' encoding and the system charset, adjusts these for three
// charsets, and only then raises the event, so the handler sees the adjusted values and can
// override them.
void TIdMessage::ObtainIsoDefaults(TTransfer& transfer, char& headerEncoding, std::string& charSet) {
    transfer = TTransfer::bit8;
    headerEncoding = 'B';
    charSet = SystemIsoDefaults().charSet;
    if (charSet == "ISO-2022-JP")
        transfer = TTransfer::iso2022jp;
    else if (charSet == "ISO-8859-1")
        headerEncoding = 'Q';
    else if (charSet == "UNICODE-1-1")
        charSet = "UTF-8";
    RaiseInitializeIso(transfer, headerEncoding, charSet);
}

std::string TIdMessage::LegacyCharSetFor(std::string_view defaultCharSet) const {
    return legacyCharSet_.empty() ? LegacyCharsetFor(defaultCharSet) : legacyCharSet_;
}

// "abc" and "<abc" both give "<abc>"; "<abc>" is returned unchanged.
std::string TIdMessage::EnsureAngleBrackets(std::string_view value) {
    if (value.empty()) return std::string();
    std::string r;
    r.reserve(value.size() + 2);
    if (value.front() != '<') r.push_back('<');
    r.append(value);
    if (value.back() != '>') r.push_back('>');
    return r;
}
