#pragma once
// The client that writes messages onto its connection as the mail data of
// an SMTP transaction (RFC 5321 section 4.1.1.4): the header block, then
// the body as plain text with appended UU/XX blocks, as a whole-body
// encoding, or as a MIME multipart body (RFC 2045, RFC 2046). The SMTP
// client derives from it.
//
// Everything written between the server's 354 reply and the final "."
// goes one way: into one filter (MailDataFilter), whose buffer is the only
// one it passes; the writer's own lines and its connection streams
// (TIdTCPStream, which every part's content goes through) feed the same
// filter. Each public writer is one data phase: it starts the filter,
// writes, and sends everything before it returns. Every line obeys the leading-dot
// rule and ends in CR LF, and no other CR or LF reaches the wire. The data
// leaves in large sends (about 256 KiB), the rest before the writer
// returns. Base64 and full UU/XX lines need no filtering and are encoded
// straight into the filter's buffer (see MailDataStream). Each send of mail
// data is reported through OnWork (wmWrite, the bytes of that send).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TStream.h"
#include "platform/TStringList.h"
#include "smtp/connection/TIdExplicitTLSClient.h"
#include "writer/encoders/MailDataFilter.h"

class TIdMessage;
class TIdMessagePart;
class TIdText;
class TIdAttachment;

class TIdMessageClient : public TIdExplicitTLSClient {
public:
    TIdMessageClient();
    explicit TIdMessageClient(TIdBaseComponent* owner);
    ~TIdMessageClient() override;

    // Writes one message. With NoEncode the message's RawHeaders, an empty
    // line and its Body go out as they stand; otherwise what WriteHeaderBlock
    // writes, then (unless headersOnly) what WriteBodyBlock writes (their
    // steps, not the virtual writers). Sends nothing of the SMTP
    // dialogue and reads nothing. Throws EIdNotConnected without a
    // transport; transport, file and encoder errors propagate.
    virtual void WriteMessage(TIdMessage& message, bool headersOnly = false);
    // The number of bytes WriteMessage would send for message (after the
    // leading-dot rule, without the final "."), for SIZE (RFC 1870): the
    // writer's steps run without sending or reporting anything, and a
    // base64 attachment is counted from its length, not encoded. Adds and
    // removes no part (the text part WriteMessage makes of a body it
    // cannot send as a preamble is counted, not kept); the defaults it
    // settles are those WriteMessage settles. Needs no connection; file and
    // encoder errors propagate.
    std::uint64_t CountMessageBytes(TIdMessage& message);
    // Mail data bytes sent by the last WriteMessage (also when it failed).
    std::uint64_t DataBytesSent() const { return dataBytes_; }
    // ComposeHeaders, then the lines of LastGeneratedHeaders (no empty line after them).
    virtual void WriteHeaderBlock(TIdMessage& message);
    // Everything after the header lines: the empty line and the body in its
    // shape, with "Encoding text" / "Encoding attachment" status reports.
    // Throws EIdException when a message with parts carries a whole-body
    // base64 or quoted-printable ContentTransferEncoding.
    virtual void WriteBodyBlock(TIdMessage& message);
    // WriteTextLines of the message's Body.
    virtual void WriteBodyLines(TIdMessage& message);
    // Writes each line under the leading-dot rule.
    void WriteTextLines(const TStringList& lines);

    // One text part: header lines, empty line, content (read through the
    // part's OpenText, so a text read from a file is never held whole).
    void EmitTextPart(TIdText& part);
    // One attachment in a MIME body: header lines, empty line, encoded content.
    void EmitAttachment(TIdAttachment& part);
    // One attachment of a plain-text message: its UU or XX block.
    void EmitPlainAttachment(TIdAttachment& part);

    // The "Content-Type" line of a text part, with a charset parameter
    // (replacing any in contentType) when charset is not empty.
    static std::string ContentTypeLine(const std::string& contentType, const std::string& charset);
    // Reads one line of attachment text from stream into line: a "." that
    // opens the line is doubled; the line ends after a CR, which is returned
    // as CR LF (a LF right after the CR is consumed; any other byte is left
    // to begin the next line). The last line may have no line end. False
    // when nothing was left to read.
    static bool ReadStuffedLine(TStream& stream, std::string& line);

    // False when the server may only be sent 7-bit data (no 8BITMIME
    // negotiated: a HELO session, or EHLO without it, RFC 6152): 8-bit text parts, and an 8-bit or binary
    // whole body of a message without parts, go out quoted-printable.
    // True (the default): 8-bit text is sent as it is.
    bool EightBitAllowed() const { return eightBitAllowed_; }
    void SetEightBitAllowed(bool v) { eightBitAllowed_ = v; }
    // True when writing the message would send 8-bit text as it is: a body
    // or text part with a byte of 128 or above that is not sent
    // quoted-printable or base64.
    static bool NeedsEightBit(const TIdMessage& message);

protected:
    // Writes one line of message text under the leading-dot rule.
    void WriteDataLine(std::string_view line);
    // Writes one header line; line breaks inside it become folds, and a
    // line (or first piece) of white space alone is left out, so the line
    // cannot add header lines or end the header block.
    void WriteHeaderLine(std::string_view line);

private:
    // The mail data of one public writer: opened by the writer and by
    // nothing else (the steps below write inside it and never open one),
    // it starts the filter afresh and, on Finish, ends an open line and
    // sends everything. Left without Finish (a failure), it still sends what
    // was written and forgets the rest. Throws EIdNotConnected without a
    // transport, except while counting.
    class DataPhase {
    public:
        explicit DataPhase(TIdMessageClient& client);
        ~DataPhase();
        DataPhase(const DataPhase&) = delete;
        DataPhase& operator=(const DataPhase&) = delete;
        void Finish();

    private:
        TIdMessageClient& client_;
        bool finished_ = false;
    };

    void ReportStatus(const char* text);

    // The steps of the public writers, in the phase their writer opened.
    void MessageSteps(TIdMessage& message, bool headersOnly);
    void NoEncodeSteps(TIdMessage& message, bool headersOnly);
    void HeaderBlockSteps(TIdMessage& message);
    // Picks one of the three body shapes below.
    void BodyBlockSteps(TIdMessage& message);
    // The body as one base64 or quoted-printable text (no parts).
    void WholeBodySteps(TIdMessage& message);
    // Plain text, then each part as a text block or a UU/XX block.
    void PlainBodySteps(TIdMessage& message);
    // A MIME body: preamble, parts between boundaries, closing boundaries.
    // Throws EListError "List index out of bounds (0)" for a part whose
    // parent is no open container, after closing the open levels.
    void MimeBodySteps(TIdMessage& message);
    void TextLinesSteps(const TStringList& lines);
    // The part writers (writer/TIdMessageClientParts.cpp).
    void TextPartSteps(TIdText& part);
    void AttachmentSteps(TIdAttachment& part);
    void PlainAttachmentSteps(TIdAttachment& part);

    friend class TIdTCPStream;
    // The filter a connection stream writes into.
    MailDataFilter& Filter() { return filter_; }
    bool Writing() const { return writing_; }

    MailDataFilter filter_;
    bool writing_ = false;  // a DataPhase is open
    bool eightBitAllowed_ = true;
    bool counting_ = false;
    std::uint64_t dataBytes_ = 0;
};
