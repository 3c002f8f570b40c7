#include "writer/TIdTCPStream.h"

#include "writer/TIdMessageClient.h"

std::size_t TIdTCPStream::Write(const void* buffer, std::size_t count) {
    client_->WriteDataBytes(std::string_view(static_cast<const char*>(buffer), count), false);
    return count;
}

void TIdTCPStream::WriteStuffedLine(const std::string& line) { client_->WriteDataBytes(line, true); }

char* TIdTCPStream::LinesRoom(std::size_t size) { return client_->DataLinesRoom(size); }

void TIdTCPStream::CommitLines(std::size_t count) { client_->CommitDataLines(count); }

std::size_t TIdTCPStream::Read(void* buffer, std::size_t count) {
    client_->ReadConnectionBytes(buffer, count);
    return count;
}

std::int64_t TIdTCPStream::Seek(std::int64_t, TSeekOrigin) { return 0; }
