#pragma once
// Everything the writer sends between the server's 354 reply and the final
// "." passes through here. It guarantees SMTP transparency (RFC 5321
// section 4.5.2: a line that begins with "." gets one more "." in front) and
// that every line ends in CR LF with no other CR or LF in it (RFC 5321
// section 2.3.8): a bare CR, a bare LF or a CR LF inside the data ends the
// line there, and the next line again obeys the leading-dot rule. Servers
// that read bare line ends differently could otherwise be shown a forged
// end of data. The bytes are otherwise passed on unchanged, collected into
// large pieces for the output.
//
// Encoders whose output is already mail data (base64, UU and XX data lines)
// can write straight into the collected bytes (LinesRoom, CommitLines), so
// a large attachment is neither scanned nor copied once more here.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class MailDataFilter {
public:
    // Receives the filtered bytes in pieces of about flushAt bytes.
    using Output = std::function<void(std::string_view)>;

    // Large pieces mean few sends; the size also bounds this buffer's memory.
    static constexpr std::size_t kDefaultFlushAt = 256 * 1024;

    explicit MailDataFilter(Output output, std::size_t flushAt = kDefaultFlushAt);

    // Writes one line: the text, then CR LF. A CR or LF inside the text ends
    // a line there. When an earlier Bytes call left a line open, the text
    // continues that line.
    void Line(std::string_view text);
    // Writes stream bytes: line ends are normalised to CR LF as above and
    // each new line obeys the leading-dot rule. A line may stay open.
    void Bytes(std::string_view data);
    // As Bytes, for a line whose leading dot the caller has already doubled:
    // a "." at the very start of data is not doubled again.
    void StuffedBytes(std::string_view data);
    // Ends an open line with CR LF; nothing when at the start of a line.
    void EndOpenLine();
    // Hands the collected bytes to the output.
    void Flush();
    // Forgets collected bytes and the line state (after a failed output).
    void Reset();

    // Room for up to size bytes of whole lines, written in place at the end
    // of the collected bytes (collected bytes may be handed to the output
    // first to make room). nullptr while a line is open: such bytes must go
    // through Bytes. The room stays valid until the next call on the filter.
    char* LinesRoom(std::size_t size);
    // Takes the first count bytes of the room from LinesRoom as they are.
    // The caller guarantees that they are whole lines, each ending in CR LF,
    // with no other CR or LF and none beginning with ".".
    void CommitLines(std::size_t count);

    bool AtLineStart() const { return atLineStart_; }

private:
    void Feed(std::string_view data, bool firstDotDone);
    void Put(std::string_view s);
    void NewLine();
    // Makes the buffer hold at least size bytes; collected bytes stay.
    void Reserve(std::size_t size);

    Output output_;
    std::size_t flushAt_;
    std::unique_ptr<char[]> buffer_;  // allocated on first use, then reused
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    bool atLineStart_ = true;
    bool afterCR_ = false;  // the last input byte was a CR, already written as CR LF
};
