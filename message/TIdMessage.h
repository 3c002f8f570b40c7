#pragma once
// One Internet message before it is written: header fields, address lists,
// body lines, parts, extra header lines and the header block of the last
// header generation. It does no I/O of its own.
#include <functional>
#include <string>
#include <string_view>

#include "coders/HeaderEncoding.h"
#include "message/TIdAttachment.h"
#include "message/TIdAttachmentFile.h"
#include "message/TIdHeaderList.h"
#include "message/TIdMessageParts.h"
#include "message/TIdText.h"
#include "message/addresses/TIdEMailAddressItem.h"
#include "message/addresses/TIdEMailAddressList.h"
#include "platform/DateTime.h"
#include "platform/TIdBaseComponent.h"
#include "platform/TStringList.h"
#include "writer/encoders/TIdMIMEBoundary.h"

enum class TIdMessageEncoding { meDefault, meMIME, mePlainText };
enum class TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

class TIdMessage;

// Lets the owner change the header-encoding defaults: transfer kind,
// encoding letter ('B' or 'Q') and charset.
using TIdInitializeIsoEvent =
    std::function<void(TTransfer& VTransferHeader, char& VHeaderEncoding, std::string& VCharSet)>;
// Reading side: supplies the attachment part for a part being read. The
// handler creates it in the message's PartList and hands it back.
using TIdCreateAttachmentEvent =
    std::function<void(TIdMessage& AMsg, const TIdHeaderList& AHeaders, TIdAttachment*& VAttachment)>;

class TIdMessage : public TIdBaseComponent {
public:
    explicit TIdMessage(TIdBaseComponent* owner = nullptr);
    ~TIdMessage() override;

    // Name of the message encoder for attachments; stored in PartList.
    // Setting an unknown name throws the registry's error and keeps the old.
    const std::string& AttachmentEncoding() const { return partList_.AttachmentEncoding(); }
    void SetAttachmentEncoding(std::string_view name) { partList_.SetAttachmentEncoding(name); }

    TStringList& Body() { return body_; }
    const TStringList& Body() const { return body_; }
    void SetBody(const TStringList& v) { body_.Assign(v); }

    TIdEMailAddressList& BccList() { return bccList_; }
    void SetBccList(const TIdEMailAddressList& v) { bccList_.Assign(v); }
    TIdEMailAddressList& CCList() { return ccList_; }
    void SetCCList(const TIdEMailAddressList& v) { ccList_.Assign(v); }
    TIdEMailAddressList& FromList() { return fromList_; }
    void SetFromList(const TIdEMailAddressList& v) { fromList_.Assign(v); }
    TIdEMailAddressList& Recipients() { return recipients_; }
    void SetRecipients(const TIdEMailAddressList& v) { recipients_.Assign(v); }
    TIdEMailAddressList& ReplyTo() { return replyTo_; }
    void SetReplyTo(const TIdEMailAddressList& v) { replyTo_.Assign(v); }

    // The first author; reading it on an empty FromList adds one empty item.
    TIdEMailAddressItem& From();
    // Copies Address and Name into the first author (created as above).
    void SetFrom(const TIdEMailAddressItem& v) { From().Assign(v); }

    TIdEMailAddressItem& Sender() { return sender_; }
    void SetSender(const TIdEMailAddressItem& v) { sender_.Assign(v); }
    TIdEMailAddressItem& ReceiptRecipient() { return receiptRecipient_; }
    void SetReceiptRecipient(const TIdEMailAddressItem& v) { receiptRecipient_.Assign(v); }

    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(std::string v) { charSet_ = std::move(v); }
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(std::string v) { contentType_ = std::move(v); }
    const std::string& ContentTransferEncoding() const { return contentTransferEncoding_; }
    void SetContentTransferEncoding(std::string v) { contentTransferEncoding_ = std::move(v); }
    const std::string& ContentDisposition() const { return contentDisposition_; }
    void SetContentDisposition(std::string v) { contentDisposition_ = std::move(v); }

    // Local date and time of the message; 0 means not set.
    TDateTime Date() const { return date_; }
    void SetDate(TDateTime v) { date_ = v; }
    // True exactly when Date is 0. Setting false stores the current local
    // time (when it was true), setting true clears Date.
    bool UseNowForDate() const { return date_ == 0; }
    void SetUseNowForDate(bool v);

    TIdMessageEncoding Encoding() const { return encoding_; }
    // Also selects the attachment encoder: "MIME" for meMIME, else "UUE".
    void SetEncoding(TIdMessageEncoding v);

    TIdHeaderList& ExtraHeaders() { return extraHeaders_; }
    void SetExtraHeaders(const TIdHeaderList& v) { extraHeaders_.Assign(v); }
    TStringList& NewsGroups() { return newsGroups_; }
    void SetNewsGroups(const TStringList& v) { newsGroups_.Assign(v); }

    bool NoEncode() const { return noEncode_; }
    void SetNoEncode(bool v) { noEncode_ = v; }
    bool NoDecode() const { return noDecode_; }
    void SetNoDecode(bool v) { noDecode_ = v; }
    const std::string& Organization() const { return organization_; }
    void SetOrganization(std::string v) { organization_ = std::move(v); }
    TIdMessagePriority Priority() const { return priority_; }
    void SetPriority(TIdMessagePriority v) { priority_ = v; }
    const std::string& References() const { return references_; }
    void SetReferences(std::string v) { references_ = std::move(v); }
    // Held and returned in angle brackets (see EnsureAngleBrackets).
    std::string InReplyTo() const { return EnsureAngleBrackets(inReplyTo_); }
    void SetInReplyTo(std::string_view v) { inReplyTo_ = EnsureAngleBrackets(v); }
    const std::string& Subject() const { return subject_; }
    void SetSubject(std::string v) { subject_ = std::move(v); }

    // The header block built by the last header generation.
    TIdHeaderList& LastGeneratedHeaders() { return lastGeneratedHeaders_; }
    bool ConvertPreamble() const { return convertPreamble_; }
    void SetConvertPreamble(bool v) { convertPreamble_ = v; }
    bool ExceptionOnBlockedAttachments() const { return exceptionOnBlockedAttachments_; }
    void SetExceptionOnBlockedAttachments(bool v) { exceptionOnBlockedAttachments_ = v; }
    // Reading side: directory for temporary attachment files, held without
    // a trailing path delimiter.
    const std::string& AttachmentTempDirectory() const { return attachmentTempDirectory_; }
    void SetAttachmentTempDirectory(std::string_view v);

    TIdInitializeIsoEvent OnInitializeISO;
    TIdCreateAttachmentEvent OnCreateAttachment;

    // The parts, owned by the message.
    TIdMessageParts& PartList() { return partList_; }
    const TIdMessageParts& PartList() const { return partList_; }
    // The same collection, named by its type.
    TIdMessageParts& MessageParts() { return partList_; }
    // Header lines as they stand; sent verbatim with NoEncode.
    TIdHeaderList& RawHeaders() { return rawHeaders_; }
    TIdMIMEBoundary& BoundaryStack() { return boundaryStack_; }
    bool SinglePartMime() const { return singlePartMime_; }
    void SetSinglePartMime(bool v) { singlePartMime_ = v; }

    // Calls OnInitializeISO with the three values when it is assigned.
    virtual void RaiseInitializeIso(TTransfer& transfer, char& headerEncoding, std::string& charSet);
    // ResetHeader, then ResetBody.
    virtual void ResetAll();
    // Reading side: the attachment part for a part being read, from
    // OnCreateAttachment or a new TIdAttachmentFile in PartList.
    virtual TIdAttachment& MakeAttachment(const TIdHeaderList& headers);

    // Empties every header field and list; keeps InReplyTo, NoEncode,
    // AttachmentEncoding and the events. Encoding becomes meDefault without
    // its side effect.
    void ResetHeader();
    // Frees every part and empties Body.
    void ResetBody();
    // True when Body holds nothing but spaces, tabs and line ends.
    bool BodyIsBlank() const;
    // SinglePartMime := meMIME with exactly one part and a blank body.
    bool CheckSinglePartMime();
    // The header-encoding defaults from the system language, offered to
    // OnInitializeISO.
    void ObtainIsoDefaults(TTransfer& transfer, char& headerEncoding, std::string& charSet);
    // The charset that names text which is not valid UTF-8 (valid UTF-8 is
    // always "UTF-8"); empty (the default): the system's, see LegacyCharSetFor.
    const std::string& LegacyCharSet() const { return legacyCharSet_; }
    void SetLegacyCharSet(std::string v) { legacyCharSet_ = std::move(v); }
    // LegacyCharSet when set, else LegacyCharsetFor(defaultCharSet): the
    // defaults' charset, or the system's legacy code page where the
    // defaults say UTF-8.
    std::string LegacyCharSetFor(std::string_view defaultCharSet) const;

    // "" stays ""; otherwise a "<" in front and a ">" at the end unless there.
    static std::string EnsureAngleBrackets(std::string_view value);

private:
    std::string legacyCharSet_;
    TStringList body_;
    TIdEMailAddressList recipients_;
    TIdEMailAddressList bccList_;
    TIdEMailAddressList ccList_;
    TIdMessageParts partList_;
    TStringList newsGroups_;
    TIdHeaderList rawHeaders_;
    TIdHeaderList extraHeaders_;
    TIdEMailAddressList fromList_;
    TIdEMailAddressList replyTo_;
    TIdEMailAddressItem sender_;
    TIdEMailAddressItem receiptRecipient_;
    TIdMIMEBoundary boundaryStack_;
    TIdHeaderList lastGeneratedHeaders_;

    std::string charSet_;
    std::string contentType_;
    std::string contentTransferEncoding_;
    std::string contentDisposition_;
    TDateTime date_ = 0;
    TIdMessageEncoding encoding_ = TIdMessageEncoding::meDefault;
    bool noEncode_ = false;
    bool noDecode_ = false;
    std::string organization_;
    TIdMessagePriority priority_ = TIdMessagePriority::mpNormal;
    std::string references_;
    std::string inReplyTo_;
    std::string subject_;
    bool convertPreamble_ = true;
    bool exceptionOnBlockedAttachments_ = false;
    std::string attachmentTempDirectory_;
    bool singlePartMime_ = false;
};
