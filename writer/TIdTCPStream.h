#pragma once
// The stream through which the message encoders write onto the client's
// connection. It has no position and no size. Bytes written go into the
// client's one mail-data filter, the same the client's own lines go
// through, which keeps them unchanged apart from the SMTP leading-dot rule
// and CR LF line ends; encoded lines that are already mail data go
// straight into the filter's buffer (MailDataStream). A stream made inside
// one of the client's writers leaves the sending to that writer; one made
// outside (on its own) sends each write at once.
#include <string>

#include "writer/encoders/MailDataStream.h"

class MailDataFilter;
class TIdMessageClient;

class TIdTCPStream : public MailDataStream {
public:
    explicit TIdTCPStream(TIdMessageClient& client);

    // Sends count bytes; returns count. On its own, throws EIdNotConnected
    // when the client has no transport.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Reads exactly count bytes from the connection (waiting as the
    // transport does); returns count.
    std::size_t Read(void* buffer, std::size_t count) override;
    // No position: always 0.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return 0; }
    // Does nothing.
    void SetSize(std::int64_t) {}

    // Sends one line of attachment text whose leading dot is already doubled
    // (ReadStuffedLine), so it is not doubled again.
    void WriteStuffedLine(const std::string& line);

    // Encoded lines written in place (see MailDataStream).
    char* LinesRoom(std::size_t size) override;
    void CommitLines(std::size_t count) override;

private:
    MailDataFilter& Filter();
    // On its own, what was written goes out now (an open line stays open
    // for the next write).
    void Written();

    TIdMessageClient* client_;
    bool alone_;  // made outside the client's writers
};
