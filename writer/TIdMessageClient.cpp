/*
 * Writes a message as SMTP mail data through one MailDataFilter that dot-stuffs every line and
 * gives it a CR LF end. The filter's output callback either sends the bytes to the IO handler or,
 * while counting, only adds their size. Each public writer opens a DataPhase, which refuses nested
 * or unconnected writes and resets the filter, then runs its Steps method and calls Finish to end
 * any open line and flush. MessageSteps writes either the raw headers and body as they stand, or
 * the composed headers followed by a whole-body, plain-text or MIME body. Status and work
 * notifications are suppressed while counting.
 */
#include "writer/TIdMessageClient.h"

#include <memory>

#include "coders/HeaderEncoding.h"
#include "coders/TextUtils.h"
#include "message/TIdMessage.h"
#include "platform/ByteString.h"
#include "platform/EIdException.h"
#include "platform/Exception.h"
#include "platform/TMemoryStream.h"
#include "smtp/connection/ConnectionErrors.h"
#include "writer/ComposeHeaders.h"
#include "writer/TIdTCPStream.h"
#include "writer/encoders/HeaderText.h"
#include "writer/encoders/TIdMIMEBoundaryStrings.h"
#include "writer/encoders/TIdMessageEncoderMIME.h"
#include "writer/encoders/TIdMessageEncoderQuotedPrintable.h"

namespace {

const char kEncodingText[] = "Encoding text";
const char kEncodingAttachment[] = "Encoding attachment";
const char kPreamble[] = "This is a multi-part message in MIME format";
const char kEightSpaces[] = "        ";

bool Same(const std::string& a, std::string_view b) { return bytes::SameText(a, b); }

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

}  // namespace

TIdMessageClient::TIdMessageClient() : TIdMessageClient(nullptr) {}

// The byte count is added only after io->Write returns, so a chunk whose write throws is not
// counted. In counting mode no IO handler is consulted at all.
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

TIdMessageClient::DataPhase::DataPhase(TIdMessageClient& client) : client_(client) {
    // A writer called from inside another (from an event handler) would
    // start the filter afresh under the first one's bytes.
    if (client.writing_) throw EIdException("A message write is already in progress.");
    // A counting pass writes nothing, so it needs no connection.
    if (!client.counting_ && !client.IOHandler()) throw EIdNotConnected("Not connected.");
    // Resetting clears buffered bytes and line state, so a line left open by an earlier write
    // cannot carry over into this one.
    client.filter_.Reset();
    client.writing_ = true;
}

// finished_ makes a second call and the destructor do nothing. On failure the filter is reset and
// writing_ is cleared before rethrowing, so the next write can start.
void TIdMessageClient::DataPhase::Finish() {
    if (finished_) return;
    finished_ = true;
    MailDataFilter& filter = client_.filter_;
    try {
        // Leaves the connection at the start of a line, so the client's "."
        // always stands on a line of its own.
        filter.EndOpenLine();
        filter.Flush();
    } catch (...) {
        filter.Reset();
        client_.writing_ = false;
        throw;
    }
    client_.writing_ = false;
}

TIdMessageClient::DataPhase::~DataPhase() {
    if (finished_) return;
    // Failing: what was written so far is still sent; a second failure
    // while sending it is dropped, the first exception is the one that counts.
    try {
        client_.filter_.Flush();
    } catch (...) {
    }
    client_.filter_.Reset();
    client_.writing_ = false;
}

void TIdMessageClient::WriteDataLine(std::string_view line) { filter_.Line(line); }

void TIdMessageClient::WriteHeaderLine(std::string_view line) {
    const std::string folded = headertext::FoldHeaderLine(line);
    if (!folded.empty()) filter_.Line(folded);
}

void TIdMessageClient::ReportStatus(const char* text) {
    if (!counting_) DoStatus(TIdStatus::hsStatusText, text);
}

// ---- the public writers: one phase around their steps ----------------------

void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
    // Only WriteMessage and CountMessageBytes zero the counter; the other public writers add to
    // whatever it already holds.
    dataBytes_ = 0;
    DataPhase phase(*this);
    MessageSteps(message, headersOnly);
    phase.Finish();
}

// The Counting guard is declared before the phase, so it is destroyed after it. counting_ is
// therefore still true when the phase's destructor flushes, and those bytes are counted instead of
// sent.
std::uint64_t TIdMessageClient::CountMessageBytes(TIdMessage& message) {
    struct Counting {
        explicit Counting(TIdMessageClient& c) : c_(c) { c_.counting_ = true; }
        ~Counting() { c_.counting_ = false; }
        TIdMessageClient& c_;
    } counting(*this);
    dataBytes_ = 0;
    DataPhase phase(*this);
    MessageSteps(message, false);
    phase.Finish();
    return dataBytes_;
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
    DataPhase phase(*this);
    HeaderBlockSteps(message);
    phase.Finish();
}

void TIdMessageClient::WriteBodyBlock(TIdMessage& message) {
    DataPhase phase(*this);
    BodyBlockSteps(message);
    phase.Finish();
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) { WriteTextLines(message.Body()); }

void TIdMessageClient::WriteTextLines(const TStringList& lines) {
    DataPhase phase(*this);
    TextLinesSteps(lines);
    phase.Finish();
}

void TIdMessageClient::EmitTextPart(TIdText& part) {
    DataPhase phase(*this);
    TextPartSteps(part);
    phase.Finish();
}

void TIdMessageClient::EmitAttachment(TIdAttachment& part) {
    DataPhase phase(*this);
    AttachmentSteps(part);
    phase.Finish();
}

void TIdMessageClient::EmitPlainAttachment(TIdAttachment& part) {
    DataPhase phase(*this);
    PlainAttachmentSteps(part);
    phase.Finish();
}

// ---- messages -------------------------------------------------------------

void TIdMessageClient::MessageSteps(TIdMessage& message, bool headersOnly) {
    // With NoEncode the raw headers go out (still folded by WriteHeaderLine), then a blank line
    // and the body lines unchanged; ComposeHeaders is never called.
    if (message.NoEncode()) {
        NoEncodeSteps(message, headersOnly);
        return;
    }
    HeaderBlockSteps(message);
    if (!headersOnly) BodyBlockSteps(message);
}

void TIdMessageClient::NoEncodeSteps(TIdMessage& message, bool headersOnly) {
    WriteWork work(*this, !counting_);
    for (const auto& line : message.RawHeaders()) WriteHeaderLine(line);
    WriteDataLine("");
    if (!headersOnly)
        for (const auto& line : message.Body()) WriteDataLine(line);
}

void TIdMessageClient::HeaderBlockSteps(TIdMessage& message) {
    // A server that has not offered 8BITMIME gets an 8-bit whole body as
    // quoted-printable (RFC 6152).
    if (!eightBitAllowed_ && message.MessageParts().Count() == 0 &&
        (Same(message.ContentTransferEncoding(), "8bit") || Same(message.ContentTransferEncoding(), "binary")))
        message.SetContentTransferEncoding("quoted-printable");
    // This runs after the quoted-printable switch above, so the composed Content-Transfer-Encoding
    // header matches the body that follows.
    ComposeHeaders(message);
    for (const auto& line : message.LastGeneratedHeaders()) WriteHeaderLine(line);
}

void TIdMessageClient::TextLinesSteps(const TStringList& lines) {
    for (const auto& line : lines) WriteDataLine(line);
}

void TIdMessageClient::BodyBlockSteps(TIdMessage& message) {
    WriteWork work(*this, !counting_);
    const std::string& cte = message.ContentTransferEncoding();
    // A whole-body base64 or quoted-printable encoding takes precedence over both the plain-text
    // and MIME layouts, unless the message is single-part MIME.
    if (!message.SinglePartMime() && (Same(cte, "base64") || Same(cte, "quoted-printable")))
        WholeBodySteps(message);
    else if (message.Encoding() == TIdMessageEncoding::mePlainText)
        PlainBodySteps(message);
    else
        MimeBodySteps(message);
}

void TIdMessageClient::WholeBodySteps(TIdMessage& message) {
    // This throws after the header block has already gone into the filter; the phase's destructor
    // still flushes those bytes.
    if (message.MessageParts().Count() > 0)
        throw EIdException("Message parts cannot be used in a message which has a ContentTransferEncoding value.");
    // The empty line ends the header block.
    WriteDataLine("");
    ReportStatus(kEncodingText);
    TMemoryStream body(message.Body().Text());
    TIdTCPStream out(*this);
    if (Same(message.ContentTransferEncoding(), "base64"))
        TIdMessageEncoderMIME(this).EncodeToStream(body, out);
    else
        TIdMessageEncoderQuotedPrintable(this).EncodeToStream(body, out);
}

void TIdMessageClient::PlainBodySteps(TIdMessage& message) {
    TTransfer transfer = TTransfer::bit8;
    std::string legacy;
    {
        char letter = 'B';
        std::string charset;
        message.ObtainIsoDefaults(transfer, letter, charset);
        legacy = message.LegacyCharSetFor(charset);
    }
    TIdMessageParts& parts = message.MessageParts();
    WriteDataLine("");
    ReportStatus(kEncodingText);
    // Text that is valid UTF-8 is sent as UTF-8, never taken for
    // Shift_JIS; other text only when its charset is ISO-2022-JP.
    std::string charset;
    // ChooseTextCharset may change transfer, which is why the next line tests it again.
    if (transfer == TTransfer::iso2022jp) ChooseTextCharset(message.Body().Text(), transfer, charset, legacy);
    if (transfer == TTransfer::iso2022jp) {
        for (const auto& line : message.Body()) WriteDataLine(ConvertToJis(line));
    } else {
        TextLinesSteps(message.Body());
    }
    WriteDataLine("");
    for (int i = 0; i < parts.Count(); ++i) {
        TIdMessagePart& part = parts[i];
        // Text parts are framed by marker lines, and attachments go through PlainAttachmentSteps.
        // A part of any other type gets only the trailing empty line.
        if (auto* text = dynamic_cast<TIdText*>(&part)) {
            WriteDataLine("");
            WriteDataLine("------- Start of text attachment -------");
            ReportStatus(kEncodingText);
            TextPartSteps(*text);
            WriteDataLine("------- End of text attachment -------");
        } else if (auto* attachment = dynamic_cast<TIdAttachment*>(&part)) {
            ReportStatus(kEncodingAttachment);
            PlainAttachmentSteps(*attachment);
        }
        WriteDataLine("");
    }
}

void TIdMessageClient::MimeBodySteps(TIdMessage& message) {
    TIdMessageParts& parts = message.MessageParts();
    TIdMIMEBoundary& stack = message.BoundaryStack();
    std::string boundary;
    // The text part made of a body that cannot stay the preamble: a write
    // keeps it in the message, a count only writes it.
    std::unique_ptr<TIdText> countedText;
    TIdText* converted = nullptr;
    if (!message.SinglePartMime()) {
        WriteDataLine("");
        if (message.BodyIsBlank()) {
            if (parts.Count() > 0) WriteDataLine(kPreamble);
        } else if (message.ConvertPreamble() && parts.TextPartTotal() == 0 && parts.Count() > 0) {
            if (counting_) {
                countedText = std::make_unique<TIdText>(&parts);
                converted = countedText.get();
            } else {
                converted = &parts.AddText();
            }
            converted->Body().Assign(message.Body());
            converted->SetContentType("text/plain");
            converted->SetContentTransfer("7bit");
            WriteDataLine(kPreamble);
        } else {
            TextLinesSteps(message.Body());
        }
        WriteDataLine("");
        stack.ClearLevels();
        // This is the shared boundary that ComposeHeaders put into the Content-Type header. It is
        // pushed with owner -1, which stands for the top level that parts without a container
        // name.
        boundary = TIdMIMEBoundaryStrings::Instance().SharedBoundary();
        stack.PushLevel(boundary, -1);
    }

    // The parts the message held before this write.
    const int last = parts.Count() - (converted && !countedText ? 1 : 0);
    if (converted) {
        WriteDataLine("--" + boundary);
        ReportStatus(kEncodingText);
        TextPartSteps(*converted);
        WriteDataLine("");
    }

    for (int i = 0; i < last; ++i) {
        TIdMessagePart& part = parts[i];
        // A container opens under the current boundary and gets a child boundary one random
        // character longer, pushed with owner i. Its children then name i through ParentPart, and
        // it writes no body of its own.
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
            // Levels are closed from the innermost outward until the top owner is the part's
            // parent. In the nested test the two text parts match owner 0, and the attachment
            // closes that level first.
            while (part.ParentPart() != stack.TopOwner()) {
                // The part names no open container: every level was closed
                // without finding its parent.
                if (stack.LevelCount() == 0) throw EListError("List index out of bounds (0)");
                WriteDataLine("--" + boundary + "--");
                WriteDataLine("");
                stack.PopLevel();
                boundary = stack.TopBoundary();
            }
            WriteDataLine("--" + boundary);
        }
        if (auto* text = dynamic_cast<TIdText*>(&part)) {
            ReportStatus(kEncodingText);
            TextPartSteps(*text);
            WriteDataLine("");
        } else if (auto* attachment = dynamic_cast<TIdAttachment*>(&part)) {
            ReportStatus(kEncodingAttachment);
            AttachmentSteps(*attachment);
            WriteDataLine("");
        }
    }

    // Closes every level still open, innermost first, ending with the shared boundary.
    if (!message.SinglePartMime() && parts.Count() > 0) {
        for (int n = stack.LevelCount(); n > 0; --n) {
            WriteDataLine("--" + stack.TopBoundary() + "--");
            WriteDataLine("");
            stack.PopLevel();
        }
    }
}

// Reports a body or text part holding a byte of 128 or more whose transfer is neither
// quoted-printable nor base64. Attachments are not examined.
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
