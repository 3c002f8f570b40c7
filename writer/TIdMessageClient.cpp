#include "writer/TIdMessageClient.h"

#include <memory>

#include "coders/HeaderEncoding.h"
#include "coders/TIdEncoderBinHex4.h"
#include "coders/TIdEncoderQuotedPrintable.h"
#include "coders/TextUtils.h"
#include "message/TIdMessage.h"
#include "platform/ByteString.h"
#include "platform/EIdException.h"
#include "platform/TMemoryStream.h"
#include "smtp/connection/ConnectionErrors.h"
#include "writer/ComposeHeaders.h"
#include "writer/TIdTCPStream.h"
#include "writer/encoders/HeaderText.h"
#include "writer/encoders/TIdMIMEBoundaryStrings.h"
#include "writer/encoders/TIdMessageEncoderMIME.h"
#include "writer/encoders/TIdMessageEncoderQuotedPrintable.h"
#include "writer/encoders/TIdMessageEncoderUUE.h"
#include "writer/encoders/TIdMessageEncoderXXE.h"

namespace {

const char kEncodingText[] = "Encoding text";
const char kEncodingAttachment[] = "Encoding attachment";
const char kPreamble[] = "This is a multi-part message in MIME format";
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

// Brackets the body write with the work notifications, also when it fails;
// a counting pass (active false) reports none.
class WriteWork {
public:
    WriteWork(TIdComponent& c, bool active) : c_(c), active_(active) {
        if (active_) c_.BeginWork(TWorkMode::wmWrite);
    }
    ~WriteWork() {
        if (active_) c_.EndWork(TWorkMode::wmWrite);
    }
    WriteWork(const WriteWork&) = delete;
    WriteWork& operator=(const WriteWork&) = delete;

private:
    TIdComponent& c_;
    bool active_;
};

// Copies a text stream to the connection stream in slices.
void CopyText(TStream& text, TStream& out) {
    auto slice = std::make_unique_for_overwrite<char[]>(kTextSlice);
    for (;;) {
        const std::size_t got = text.Read(slice.get(), kTextSlice);
        if (got == 0) break;
        out.Write(slice.get(), got);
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

TIdMessageClient::TIdMessageClient() : TIdMessageClient(nullptr) {}

TIdMessageClient::TIdMessageClient(TIdBaseComponent* owner)
    : TIdExplicitTLSClient(owner), filter_([this](std::string_view bytes) {
          if (counting_) {
              dataBytes_ += bytes.size();
              return;
          }
          TIdIOHandler* io = IOHandler();
          if (!io) throw EIdNotConnected("Not connected.");
          io->Write(bytes);
          dataBytes_ += bytes.size();
          DoWork(TWorkMode::wmWrite, static_cast<std::int64_t>(bytes.size()));
      }) {}

TIdMessageClient::~TIdMessageClient() = default;

// ---- the data phase -------------------------------------------------------

TIdMessageClient::DataPhase::DataPhase(TIdMessageClient& client) : client_(&client), outer_(!client.writing_) {
    if (!outer_) return;
    if (!client.counting_ && !client.IOHandler()) throw EIdNotConnected("Not connected.");
    client.filter_.Reset();
    client.writing_ = true;
}

void TIdMessageClient::DataPhase::Finish() {
    if (finished_) return;
    finished_ = true;
    if (!outer_) return;
    client_->writing_ = false;
    MailDataFilter& filter = client_->filter_;
    try {
        // Leaves the connection at the start of a line, so the client's "."
        // always stands on a line of its own.
        filter.EndOpenLine();
        filter.Flush();
    } catch (...) {
        filter.Reset();
        throw;
    }
}

TIdMessageClient::DataPhase::~DataPhase() {
    if (finished_ || !outer_) return;
    client_->writing_ = false;
    // Failing: what was written so far is still sent; a second failure
    // while sending it is dropped, the first exception is the one that counts.
    try {
        client_->filter_.Flush();
    } catch (...) {
    }
    client_->filter_.Reset();
}

MailDataFilter& TIdMessageClient::StreamFilter() {
    if (!writing_ && !IOHandler()) throw EIdNotConnected("Not connected.");
    return filter_;
}

void TIdMessageClient::StreamWritten() {
    if (!writing_) filter_.Flush();
}

void TIdMessageClient::WriteDataLine(std::string_view line) { filter_.Line(line); }

void TIdMessageClient::WriteHeaderLine(std::string_view line) {
    const std::string folded = headertext::FoldHeaderLine(line);
    if (!folded.empty()) filter_.Line(folded);
}

void TIdMessageClient::ReportStatus(const char* text) {
    if (!counting_) DoStatus(TIdStatus::hsStatusText, text);
}

// ---- messages -------------------------------------------------------------

std::uint64_t TIdMessageClient::CountMessageBytes(TIdMessage& message) {
    // A write keeps a text part it made from the body (the ConvertPreamble
    // case), and a second write would send the body twice: the counting
    // pass takes such parts away again so the real write starts from the
    // same message. The part defaults a write stores are the ones the next
    // write would store, so they change nothing.
    struct Counting {
        Counting(TIdMessageClient& c, TIdMessage& m) : c_(c), m_(m), parts_(m.MessageParts().Count()) {
            c_.counting_ = true;
        }
        ~Counting() {
            c_.counting_ = false;
            while (m_.MessageParts().Count() > parts_) m_.MessageParts().Delete(m_.MessageParts().Count() - 1);
        }
        TIdMessageClient& c_;
        TIdMessage& m_;
        int parts_;
    } counting(*this, message);
    WriteMessage(message, false);
    return dataBytes_;
}

void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
    if (!writing_) dataBytes_ = 0;
    DataPhase phase(*this);
    if (message.NoEncode()) {
        WriteMessageNoEncode(message, headersOnly);
    } else {
        WriteHeaderBlock(message);
        if (!headersOnly) WriteBodyBlock(message);
    }
    phase.Finish();
}

void TIdMessageClient::WriteMessageNoEncode(TIdMessage& message, bool headersOnly) {
    WriteWork work(*this, !counting_);
    for (const auto& line : message.RawHeaders()) WriteHeaderLine(line);
    WriteDataLine("");
    if (!headersOnly)
        for (const auto& line : message.Body()) WriteDataLine(line);
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
    DataPhase phase(*this);
    // A server that has not offered 8BITMIME gets an 8-bit whole body as
    // quoted-printable (RFC 6152).
    if (!eightBitAllowed_ && message.MessageParts().Count() == 0 &&
        (Same(message.ContentTransferEncoding(), "8bit") || Same(message.ContentTransferEncoding(), "binary")))
        message.SetContentTransferEncoding("quoted-printable");
    ComposeHeaders(message);
    for (const auto& line : message.LastGeneratedHeaders()) WriteHeaderLine(line);
    phase.Finish();
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) { WriteTextLines(message.Body()); }

void TIdMessageClient::WriteTextLines(const TStringList& lines) {
    DataPhase phase(*this);
    for (const auto& line : lines) WriteDataLine(line);
    phase.Finish();
}

void TIdMessageClient::WriteBodyBlock(TIdMessage& message) {
    DataPhase phase(*this);
    WriteBodyBlockSteps(message);
    phase.Finish();
}

void TIdMessageClient::WriteBodyBlockSteps(TIdMessage& message) {
    std::string boundary;
    TTransfer transfer = TTransfer::bit8;
    std::string legacy;
    {
        char letter = 'B';
        std::string charset;
        message.ObtainIsoDefaults(transfer, letter, charset);
        legacy = message.LegacyCharSetFor(charset);
    }
    WriteWork work(*this, !counting_);
    TIdMessageParts& parts = message.MessageParts();

    // Whole-body encoding.
    const std::string& cte = message.ContentTransferEncoding();
    if (!message.SinglePartMime() && (Same(cte, "base64") || Same(cte, "quoted-printable"))) {
        if (parts.Count() > 0)
            throw EIdException("Message parts cannot be used in a message which has a ContentTransferEncoding value.");
        WriteDataLine("");
        ReportStatus(kEncodingText);
        TMemoryStream body(message.Body().Text());
        TIdTCPStream out(*this);
        if (Same(cte, "base64"))
            TIdMessageEncoderMIME(this).EncodeToStream(body, out);
        else
            TIdMessageEncoderQuotedPrintable(this).EncodeToStream(body, out);
        return;
    }

    if (message.Encoding() == TIdMessageEncoding::mePlainText) {
        WriteDataLine("");
        ReportStatus(kEncodingText);
        // Text that is valid UTF-8 is sent as UTF-8, never taken for
        // Shift_JIS; other text only when its charset is ISO-2022-JP.
        std::string charset;
        if (transfer == TTransfer::iso2022jp) ChooseTextCharset(message.Body().Text(), transfer, charset, legacy);
        if (transfer == TTransfer::iso2022jp) {
            for (const auto& line : message.Body()) WriteDataLine(ConvertToJis(line));
        } else {
            WriteBodyLines(message);
        }
        WriteDataLine("");
        for (int i = 0; i < parts.Count(); ++i) {
            TIdMessagePart& part = parts[i];
            if (auto* text = dynamic_cast<TIdText*>(&part)) {
                WriteDataLine("");
                WriteDataLine("------- Start of text attachment -------");
                ReportStatus(kEncodingText);
                EmitTextPart(*text);
                WriteDataLine("------- End of text attachment -------");
            } else if (auto* attachment = dynamic_cast<TIdAttachment*>(&part)) {
                ReportStatus(kEncodingAttachment);
                EmitPlainAttachment(*attachment);
            }
            WriteDataLine("");
        }
        return;
    }

    // MIME.
    TIdMIMEBoundary& stack = message.BoundaryStack();
    bool converted = false;
    if (!message.SinglePartMime()) {
        WriteDataLine("");
        if (message.BodyIsBlank()) {
            if (parts.Count() > 0) WriteDataLine(kPreamble);
        } else if (message.ConvertPreamble() && parts.TextPartTotal() == 0 && parts.Count() > 0) {
            TIdText& text = parts.AddText();
            text.Body().Assign(message.Body());
            text.SetContentType("text/plain");
            text.SetContentTransfer("7bit");
            WriteDataLine(kPreamble);
            converted = true;
        } else {
            WriteBodyLines(message);
        }
        WriteDataLine("");
        stack.ClearLevels();
        boundary = TIdMIMEBoundaryStrings::Instance().SharedBoundary();
        stack.PushLevel(boundary, -1);
    }

    int last = parts.Count();
    if (converted) {
        --last;
        WriteDataLine("--" + boundary);
        ReportStatus(kEncodingText);
        EmitTextPart(static_cast<TIdText&>(parts[last]));
        WriteDataLine("");
    }

    for (int i = 0; i < last; ++i) {
        TIdMessagePart& part = parts[i];
        if (bytes::StartsText("multipart/", part.ContentType())) {
            WriteDataLine("--" + boundary);
            boundary += TIdMIMEBoundaryStrings::Instance().RandomBoundaryChar();
            stack.PushLevel(boundary, i);
            WriteHeaderLine("Content-Type: " + part.ContentType() + ";");
            WriteDataLine(std::string(kEightSpaces) + "boundary=\"" + boundary + "\"");
            WriteDataLine("");
            continue;
        }
        if (!message.SinglePartMime()) {
            while (part.ParentPart() != stack.TopOwner()) {
                // No level left: the part names no open container. PopLevel
                // raises before a closing line without a boundary is written.
                if (stack.LevelCount() == 0) stack.PopLevel();
                WriteDataLine("--" + boundary + "--");
                WriteDataLine("");
                stack.PopLevel();
                boundary = stack.TopBoundary();
            }
            WriteDataLine("--" + boundary);
        }
        if (auto* text = dynamic_cast<TIdText*>(&part)) {
            ReportStatus(kEncodingText);
            EmitTextPart(*text);
            WriteDataLine("");
        } else if (auto* attachment = dynamic_cast<TIdAttachment*>(&part)) {
            ReportStatus(kEncodingAttachment);
            EmitAttachment(*attachment);
            WriteDataLine("");
        }
    }

    if (!message.SinglePartMime() && parts.Count() > 0) {
        for (int n = stack.LevelCount(); n > 0; --n) {
            WriteDataLine("--" + stack.TopBoundary() + "--");
            WriteDataLine("");
            stack.PopLevel();
        }
    }
}

// ---- parts ----------------------------------------------------------------

std::string TIdMessageClient::ContentTypeLine(const std::string& contentType, const std::string& charset) {
    if (charset.empty()) return "Content-Type: " + contentType;
    return "Content-Type: " + RemoveHeaderParameter(contentType, "charset") + " ; charset=\"" +
           headertext::QuotedParameterValue(charset) + "\"";
}

void TIdMessageClient::EmitTextPart(TIdText& part) {
    DataPhase phase(*this);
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
    // line followed by CR LF, through the same stream as an attachment's.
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
    phase.Finish();
}

void TIdMessageClient::EmitAttachment(TIdAttachment& part) {
    DataPhase phase(*this);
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
    phase.Finish();
}

void TIdMessageClient::EmitPlainAttachment(TIdAttachment& part) {
    DataPhase phase(*this);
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
    phase.Finish();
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

bool TIdMessageClient::NeedsEightBit(const TIdMessage& message) {
    auto encoded = [](const std::string& transfer) {
        return Same(transfer, "quoted-printable") || Same(transfer, "base64");
    };
    auto eightBit = [](const TStringList& lines) {
        for (const auto& line : lines)
            for (char c : line)
                if (static_cast<unsigned char>(c) >= 128) return true;
        return false;
    };
    if (!encoded(message.ContentTransferEncoding()) && eightBit(message.Body())) return true;
    const TIdMessageParts& parts = message.PartList();
    for (int i = 0; i < parts.Count(); ++i) {
        const auto* text = dynamic_cast<const TIdText*>(&parts[i]);
        if (text && !encoded(text->ContentTransfer()) && text->HasEightBitText()) return true;
    }
    return false;
}
