#include "writer/ComposeHeaders.h"

#include <string>
#include <string_view>

#include "coders/HeaderEncoding.h"
#include "coders/TextUtils.h"
#include "message/TIdMessage.h"
#include "message/addresses/AddressRendering.h"
#include "platform/ByteString.h"
#include "platform/DateTime.h"
#include "writer/encoders/HeaderText.h"
#include "writer/encoders/TIdMIMEBoundaryStrings.h"

namespace {

bool OneOf(const std::string& value, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (bytes::SameText(value, n)) return true;
    return false;
}

// Stores a header whose value came from the message: a line break inside
// the value becomes a fold, never a header line of its own.
void Assign(TIdHeaderList& list, const std::string& name, const std::string& value) {
    list.AssignHeader(name, headertext::FoldLineBreaks(value));
}

// The comma text of a list: entries joined by ","; an entry holding a space,
// a control byte, "," or a double quote is quoted with inner quotes doubled;
// a list of one empty entry gives "".
std::string CommaText(const TStringList& list) {
    if (list.Count() == 1 && list[0].empty()) return "\"\"";
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& s = list[i];
        if (i > 0) out += ',';
        bool quote = false;
        for (char c : s)
            if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') quote = true;
        if (!quote) {
            out += s;
            continue;
        }
        out += '"';
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

// The names of a list (an address stands in for a missing name, as it may
// be shown as one), apart, so that a charset can be chosen for them.
std::string NamesOf(TIdEMailAddressList& list) {
    std::string names;
    for (int i = 0; i < list.Count(); ++i)
        names += (list[i].Name().empty() ? list[i].Address() : list[i].Name()) + "\n";
    return names;
}

// The header-encoding values for one header text: valid UTF-8 is labelled
// UTF-8 whatever the locale's charset, other 8-bit text the legacy charset.
struct TextEncoding {
    TTransfer transfer;
    char letter;
    std::string charset;
    std::string legacy;  // for text that is not valid UTF-8
    TextEncoding For(std::string_view text) const {
        TextEncoding e = *this;
        ChooseTextCharset(text, e.transfer, e.charset, legacy);
        return e;
    }
    std::string Words(std::string_view text) const {
        TextEncoding e = For(text);
        return EncodeHeaderWords(text, "", e.letter, e.transfer, e.charset, kLongestPlainHeaderWord);
    }
    std::string List(TIdEMailAddressList& list, bool useAddressForName) const {
        TextEncoding e = For(NamesOf(list));
        return RenderAddressList(list, e.letter, e.transfer, useAddressForName, e.charset);
    }
    std::string Item(TIdEMailAddressItem& item) const {
        TextEncoding e = For(item.Name());
        return RenderAddressItem(item, e.letter, e.transfer, e.charset, false);
    }
};

std::string ContentTypeDefault(const TIdMessageParts& parts) {
    if (parts.TextPartTotal() > 1) return parts.AttachmentTotal() > 0 ? "multipart/mixed" : "multipart/alternative";
    return parts.AttachmentTotal() > 0 ? "multipart/mixed" : "text/plain";
}

}  // namespace

void ComposeHeaders(TIdMessage& message) {
    TIdMessageParts& parts = message.MessageParts();
    parts.CountParts();

    if (message.Encoding() == TIdMessageEncoding::meDefault)
        message.SetEncoding(parts.Count() > 0 ? TIdMessageEncoding::meMIME : TIdMessageEncoding::mePlainText);
    const bool mime = message.Encoding() == TIdMessageEncoding::meMIME;

    for (int i = 0; i < parts.Count(); ++i) {
        TIdMessagePart& part = parts[i];
        const std::string& transfer = part.ContentTransfer();
        if (transfer.empty()) continue;
        if (mime) {
            if (!OneOf(transfer, {"7bit", "8bit", "binary", "base64", "quoted-printable", "binhex40"}))
                part.SetContentTransfer("base64");
        } else if (!OneOf(transfer, {"UUE", "XXE"})) {
            part.SetContentTransfer("UUE");
        }
    }

    if (parts.Count() > 0 && !message.ContentTransferEncoding().empty() &&
        !OneOf(message.ContentTransferEncoding(), {"7bit", "8bit", "binary"}))
        message.SetContentTransferEncoding("");

    std::string boundary;
    if (mime) {
        boundary = TIdMIMEBoundaryStrings::Instance().SharedBoundary();
        if (message.ContentType().empty()) message.SetContentType(ContentTypeDefault(parts));
    }

    TTransfer transfer = TTransfer::bit8;
    char letter = 'B';
    std::string charset;
    message.ObtainIsoDefaults(transfer, letter, charset);

    const TextEncoding enc{transfer, letter, charset, message.LegacyCharSetFor(charset)};

    TIdHeaderList& h = message.LastGeneratedHeaders();
    h.Clear();
    if (message.RawHeaders().Count() > 0) h.AddStrings(message.RawHeaders());

    Assign(h, "From", enc.List(message.FromList(), true));
    Assign(h, "Subject", enc.Words(message.Subject()));
    Assign(h, "To", enc.List(message.Recipients(), false));
    Assign(h, "Cc", enc.List(message.CCList(), false));
    h.AssignHeader("Bcc", "");
    Assign(h, "Newsgroups", CommaText(message.NewsGroups()));

    if (!mime) {
        Assign(h, "Content-Transfer-Encoding", message.ContentTransferEncoding());
        Assign(h, "Content-Type", message.ContentType());
        message.SetSinglePartMime(false);
    } else if (message.CheckSinglePartMime()) {
        h.AssignHeader("MIME-Version", "1.0");
    } else {
        Assign(h, "Content-Type", message.ContentType());
        if (!message.CharSet().empty())
            h.AssignHeader("Content-Type", h.ReadHeader("Content-Type") + ";\r\n\tcharset=\"" +
                                               headertext::QuotedParameterValue(message.CharSet()) + "\"");
        if (parts.Count() > 0)
            h.AssignHeader("Content-Type", h.ReadHeader("Content-Type") + "; boundary=\"" + boundary + "\"");
        h.AssignHeader("MIME-Version", "1.0");
        Assign(h, "Content-Transfer-Encoding", message.ContentTransferEncoding());
    }

    Assign(h, "Sender", message.Sender().Text());
    Assign(h, "Reply-To", enc.List(message.ReplyTo(), false));
    Assign(h, "Organization", enc.Words(message.Organization()));
    Assign(h, "Disposition-Notification-To", enc.Item(message.ReceiptRecipient()));
    Assign(h, "References", message.References());
    h.AssignHeader("Date", FormatInternetDate(message.UseNowForDate() ? datetime::Now() : message.Date()));

    if (message.Priority() != TIdMessagePriority::mpNormal) {
        h.AssignHeader("X-Priority", bytes::IntToStr(static_cast<int>(message.Priority()) + 1));
    } else {
        int at = h.FindHeader("X-Priority");
        if (at >= 0) h.Delete(at);
    }

    // In-Reply-To follows a Message-ID copied from RawHeaders (a message read
    // in and sent on). One in ExtraHeaders is the identity the sender gives
    // this message: taken for In-Reply-To, the message would claim to
    // answer itself.
    const std::string answered = h.ReadHeader("Message-ID");
    h.AddStrings(message.ExtraHeaders());

    if (!message.InReplyTo().empty()) {
        Assign(h, "In-Reply-To", message.InReplyTo());
    } else if (!answered.empty()) {
        h.AssignHeader("In-Reply-To", answered);
    }
}
