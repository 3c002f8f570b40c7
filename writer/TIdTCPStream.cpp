/*
 * Adapts the message client's connection to the stream interface the encoders use. Writes and
 * in-place lines go through the client's mail-data filter, and reads go straight to the client's
 * IO handler. A stream made while the client was not writing flushes the filter after every write.
 */
#include "writer/TIdTCPStream.h"

#include "smtp/connection/ConnectionErrors.h"
#include "writer/TIdMessageClient.h"

// alone_ is fixed here: the client's Writing() state at construction decides, for the stream's
// whole life, whether writes flush and whether Filter checks the transport.
TIdTCPStream::TIdTCPStream(TIdMessageClient& client) : client_(&client), alone_(!client.Writing()) {}

MailDataFilter& TIdTCPStream::Filter() {
    // Only a stream made on its own checks for a transport here; inside a writer the filter is
    // used without this check.
    if (alone_ && !client_->IOHandler()) throw EIdNotConnected("Not connected.");
    return client_->Filter();
}

void TIdTCPStream::Written() {
    if (alone_) client_->Filter().Flush();
}

std::size_t TIdTCPStream::Write(const void* buffer, std::size_t count) {
    Filter().Bytes(std::string_view(static_cast<const char*>(buffer), count));
    Written();
    return count;
}

void TIdTCPStream::WriteStuffedLine(const std::string& line) {
    Filter().StuffedBytes(line);
    Written();
}

char* TIdTCPStream::LinesRoom(std::size_t size) { return Filter().LinesRoom(size); }

void TIdTCPStream::CommitLines(std::size_t count) {
    Filter().CommitLines(count);
    Written();
}

std::size_t TIdTCPStream::Read(void* buffer, std::size_t count) {
    TIdIOHandler* io = client_->IOHandler();
    if (!io) throw EIdNotConnected("Not connected.");
    io->ReadBytes(buffer, count);
    return count;
}

std::int64_t TIdTCPStream::Seek(std::int64_t, TSeekOrigin) { return 0; }
