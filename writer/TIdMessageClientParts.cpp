// The part writers of TIdMessageClient: one text part, one attachment of a
// MIME body, one UU/XX block of a plain body. Every part's content goes
// through a connection stream (TIdTCPStream) into the client's one filter.
#include <memory>

#include "coders/HeaderEncoding.h"
#include "coders/TIdEncoderBinHex4.h"
#include "coders/TIdEncoderQuotedPrintable.h"
#include "coders/TextUtils.h"
#include "message/TIdMessage.h"
#include "platform/ByteString.h"
#include "writer/TIdMessageClient.h"
#include "writer/TIdTCPStream.h"
#include "writer/encoders/EncodedLines.h"
#include "writer/encoders/HeaderText.h"
#include "writer/encoders/TIdMessageEncoderMIME.h"
#include "writer/encoders/TIdMessageEncoderQuotedPrintable.h"
#include "writer/encoders/TIdMessageEncoderUUE.h"
#include "writer/encoders/TIdMessageEncoderXXE.h"

namespace {

const char kEightSpaces[] = "        ";
constexpr std::size_t kTextSlice = 64 * 1024;

bool Same(const std::string& a, std::string_view b) { return bytes::SameText(a, b); }

std::string AttachmentEncodingOf(const TIdMessagePart& part) {
    return part.Collection() ? part.Collection()->AttachmentEncoding() : std::string();
}

// The charset of a file name with bytes of 128 or above: UTF-8 when it is
// valid UTF-8, else the message's legacy charset.
std::string NameCharset(const TIdMessagePart& part, std::string_view bare) {
    TTransfer transfer = TTransfer::bit8;
    char letter = 'B';
    std::string charset = "UTF-8";
    std::string legacy;
    if (TIdMessage* message = part.Collection() ? part.Collection()->Owner() : nullptr) {
        message->ObtainIsoDefaults(transfer, letter, charset);
        legacy = message->LegacyCharSetFor(charset);
    }
    ChooseTextCharset(bare, transfer, charset, legacy);
    return charset;
}

// Runs CloseContentStream when the part's content is done, also on failure.
class ContentStreamGuard {
public:
    explicit ContentStreamGuard(TIdAttachment& part) : part_(part), stream_(part.OpenContentStream()) {}
    ~ContentStreamGuard() { part_.CloseContentStream(); }
    ContentStreamGuard(const ContentStreamGuard&) = delete;
    ContentStreamGuard& operator=(const ContentStreamGuard&) = delete;
    TStream& Stream() { return stream_; }

private:
    TIdAttachment& part_;
    TStream& stream_;
};

// Copies a text to the connection stream in slices.
void CopyText(TStream& text, TStream& out) {
    auto slice = std::make_unique_for_overwrite<char[]>(kTextSlice);
    for (;;) {
        const std::size_t got = text.Read(slice.get(), kTextSlice);
        if (got == 0) break;
        out.WriteBuffer(slice.get(), got);
    }
}

// Quoted-printable of a text of any length, in slices.
void EncodeQuotedPrintable(TStream& text, TStream& out) {
    auto slice = std::make_unique_for_overwrite<char[]>(kTextSlice);
    QuotedPrintableStream encoder;
    std::string encoded;
    for (;;) {
        const std::size_t got = text.Read(slice.get(), kTextSlice);
        if (got == 0) break;
        encoder.Add(std::string_view(slice.get(), got), encoded);
        if (encoded.size() >= kTextSlice) {
            out.WriteBuffer(encoded.data(), encoded.size());
            encoded.clear();
        }
    }
    encoder.Finish(encoded);
    if (!encoded.empty()) out.WriteBuffer(encoded.data(), encoded.size());
}

}  // namespace

std::string TIdMessageClient::ContentTypeLine(const std::string& contentType, const std::string& charset) {
    if (charset.empty()) return "Content-Type: " + contentType;
    return "Content-Type: " + RemoveHeaderParameter(contentType, "charset") + " ; charset=\"" +
           headertext::QuotedParameterValue(charset) + "\"";
}

void TIdMessageClient::TextPartSteps(TIdText& part) {
    if (part.ContentType().empty()) part.SetContentType("text/plain");
    if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
    WriteHeaderLine(ContentTypeLine(part.ContentType(), part.CharSet()));
    if (!Same(part.ContentTransfer(), "quoted-printable") && !Same(part.ContentTransfer(), "base64") &&
        part.HasEightBitText())
        part.SetContentTransfer(eightBitAllowed_ ? "8bit" : "quoted-printable");
    WriteHeaderLine("Content-Transfer-Encoding: " + part.ContentTransfer());
    if (!part.ContentID().empty()) WriteHeaderLine("Content-ID: " + part.ContentID());
    for (const auto& line : part.ExtraHeaders()) WriteHeaderLine(line);
    WriteDataLine("");

    // The text is read as it is sent (from memory, or from its file), each
    // line followed by CR LF.
    std::unique_ptr<TStream> text = part.OpenText();
    TIdTCPStream out(*this);
    if (Same(part.ContentTransfer(), "quoted-printable")) {
        // The encoder escapes a dot that opens a line, also after a soft break.
        EncodeQuotedPrintable(*text, out);
    } else if (Same(part.ContentTransfer(), "base64")) {
        TIdMessageEncoderMIME(this).EncodeToStream(*text, out);
    } else {
        // The data filter doubles a dot that opens a line.
        CopyText(*text, out);
    }
}

void TIdMessageClient::AttachmentSteps(TIdAttachment& part) {
    if (part.ContentTransfer().empty()) part.SetContentTransfer("base64");
    if (part.ContentDisposition().empty()) part.SetContentDisposition("attachment");
    if (part.ContentType().empty())
        part.SetContentType(Same(part.ContentTransfer(), "base64") ? "application/octet-stream" : "text/plain");

    // A file name must not break the parameter or add header lines.
    const std::string bare = headertext::BareName(part.BareFileName());
    const std::string name = headertext::QuotedParameterValue(bare);
    bool international = false;
    for (char c : bare)
        if (static_cast<unsigned char>(c) >= 128) international = true;
    const std::string charset = headertext::QuotedParameterValue(part.CharSet());
    const bool binhex = Same(part.ContentTransfer(), "binhex40");
    if (binhex) {
        part.SetContentType("application/mac-binhex40");
        WriteHeaderLine(std::string("Content-Type: application/mac-binhex40") +
                        (charset.empty() ? ";" : "; charset=\"" + charset + "\";"));
        WriteDataLine(std::string(kEightSpaces) + "name=\"" + name + "\"");
    } else {
        if (charset.empty())
            WriteHeaderLine("Content-Type: " + part.ContentType() + ";");
        else
            WriteHeaderLine("Content-Type: " + RemoveHeaderParameter(part.ContentType(), "charset") + "; charset=\"" +
                            charset + "\";");
        if (!international) {
            WriteDataLine(std::string(kEightSpaces) + "name=\"" + name + "\"");
            WriteHeaderLine("Content-Transfer-Encoding: " + part.ContentTransfer());
            WriteHeaderLine("Content-Disposition: " + part.ContentDisposition() + ";");
            WriteDataLine(std::string(kEightSpaces) + "filename=\"" + name + "\"");
        } else {
            // RFC 2231 for the file name; encoded words in "name" for
            // readers that only look there.
            const std::string nameCharset = NameCharset(part, bare);
            WriteDataLine(std::string(kEightSpaces) + "name=\"" + headertext::EncodedWordsParameter(bare, nameCharset) +
                          "\"");
            WriteHeaderLine("Content-Transfer-Encoding: " + part.ContentTransfer());
            WriteHeaderLine("Content-Disposition: " + part.ContentDisposition() + ";");
            for (const std::string& line : headertext::ExtendedParameterLines("filename", bare, nameCharset))
                WriteDataLine(std::string(kEightSpaces) + line);
        }
    }
    if (!part.ContentID().empty()) WriteHeaderLine("Content-ID: " + part.ContentID());
    for (const auto& line : part.ExtraHeaders()) WriteHeaderLine(line);
    WriteDataLine("");

    TIdTCPStream out(*this);
    ContentStreamGuard content(part);
    TStream& source = content.Stream();
    if (Same(part.ContentTransfer(), "base64")) {
        if (counting_) {
            // Base64 lines pass the filter as they are, so their length is
            // all a count needs: no pass over the content.
            dataBytes_ += encodedlines::Base64LinesSize(static_cast<std::size_t>(source.Size()));
            return;
        }
        TIdMessageEncoderMIME(this).EncodeToStream(source, out);
    } else if (Same(part.ContentTransfer(), "quoted-printable")) {
        TIdMessageEncoderQuotedPrintable(this).EncodeToStream(source, out);
    } else if (binhex) {
        TIdEncoderBinHex4 encoder(this);
        encoder.EncodeFile(source, out, part.BareFileName());
    } else {
        std::string line;
        while (ReadStuffedLine(source, line)) out.WriteStuffedLine(line);
    }
}

void TIdMessageClient::PlainAttachmentSteps(TIdAttachment& part) {
    if (part.ContentTransfer().empty()) {
        const std::string chosen = AttachmentEncodingOf(part);
        part.SetContentTransfer(chosen == "UUE" || chosen == "XXE" ? chosen : "UUE");
    }
    std::unique_ptr<TIdMessageEncoder> encoder;
    if (Same(part.ContentTransfer(), "XXE"))
        encoder = std::make_unique<TIdMessageEncoderXXE>();
    else
        encoder = std::make_unique<TIdMessageEncoderUUE>();
    encoder->SetFilename(headertext::BareName(part.BareFileName()));
    TIdTCPStream out(*this);
    ContentStreamGuard content(part);
    encoder->EncodeToStream(content.Stream(), out);
}

bool TIdMessageClient::ReadStuffedLine(TStream& stream, std::string& line) {
    line.clear();
    // Read ahead in a chunk and give back what belongs to the next line, so
    // a long text attachment does not cost one read per byte.
    char chunk[4096];
    bool any = false;
    for (;;) {
        std::size_t got = stream.Read(chunk, sizeof chunk);
        if (got == 0) return any;
        for (std::size_t i = 0; i < got; ++i) {
            char c = chunk[i];
            if (!any && c == '.') line += '.';
            any = true;
            if (c != '\r') {
                line += c;
                continue;
            }
            line += "\r\n";
            std::size_t used = i + 1;
            if (used < got) {
                if (chunk[used] == '\n') ++used;
            } else {
                // The CR was the chunk's last byte: look at the next one.
                char next;
                if (stream.Read(&next, 1) == 1 && next != '\n') stream.Seek(-1, TSeekOrigin::soCurrent);
            }
            if (used < got) stream.Seek(-static_cast<std::int64_t>(got - used), TSeekOrigin::soCurrent);
            return true;
        }
    }
}
