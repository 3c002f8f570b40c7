#include "writer/TIdTCPStream.h"

#include "smtp/connection/ConnectionErrors.h"
#include "writer/TIdMessageClient.h"

std::size_t TIdTCPStream::Write(const void* buffer, std::size_t count) {
    client_->StreamFilter().Bytes(std::string_view(static_cast<const char*>(buffer), count));
    client_->StreamWritten();
    return count;
}

void TIdTCPStream::WriteStuffedLine(const std::string& line) {
    client_->StreamFilter().StuffedBytes(line);
    client_->StreamWritten();
}

char* TIdTCPStream::LinesRoom(std::size_t size) { return client_->StreamFilter().LinesRoom(size); }

void TIdTCPStream::CommitLines(std::size_t count) {
    client_->StreamFilter().CommitLines(count);
    client_->StreamWritten();
}

std::size_t TIdTCPStream::Read(void* buffer, std::size_t count) {
    TIdIOHandler* io = client_->IOHandler();
    if (!io) throw EIdNotConnected("Not connected.");
    io->ReadBytes(buffer, count);
    return count;
}

std::int64_t TIdTCPStream::Seek(std::int64_t, TSeekOrigin) { return 0; }
