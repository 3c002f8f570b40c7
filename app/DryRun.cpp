#include "app/DryRun.h"

#include <algorithm>

#include "platform/ByteString.h"
#include "platform/TFileStream.h"

namespace program {

namespace {

class MemoryPeer : public Channel {
public:
    explicit MemoryPeer(std::shared_ptr<DryRunRecord> record) : record_(std::move(record)) {
        replies_ = "220 korvex dry run ready\r\n";
    }

    void Send(const ConstBytes* pieces, std::size_t count, int) override {
        for (std::size_t i = 0; i < count; ++i) Take(std::string_view(pieces[i].data, pieces[i].size));
    }

    long long Receive(char* buffer, std::size_t capacity, int timeoutMs) override {
        // The client waits only after a command, whose reply is already
        // here; a wait with nothing pending would never end, so it is
        // answered as a close. A mere look (no wait) finds the peer there.
        if (replies_.empty()) return timeoutMs == 0 ? kTimedOut : 0;
        const std::size_t n = std::min(capacity, replies_.size());
        replies_.copy(buffer, n);
        replies_.erase(0, n);
        return static_cast<long long>(n);
    }

    std::size_t Pending() const override { return replies_.size(); }
    void Close() override {}

private:
    void Take(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            if (inData_) {
                // Copy up to the next LF, then see whether the data ended.
                std::size_t lf = bytes.find('\n', i);
                std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
                record_->data.append(bytes.substr(i, end - i));
                i = end;
                const std::string& d = record_->data;
                if (d == ".\r\n" || (d.size() >= 5 && d.compare(d.size() - 5, 5, "\r\n.\r\n") == 0)) {
                    inData_ = false;
                    record_->complete = true;
                    replies_ += "250 2.0.0 accepted (dry run, not sent)\r\n";
                }
                continue;
            }
            const char c = bytes[i++];
            line_ += c;
            if (c != '\n') continue;
            std::string command = line_;
            line_.clear();
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
            Command(command);
        }
    }

    void Command(const std::string& line) {
        const std::string verb = bytes::UpperCase(line.substr(0, 4));
        if (verb == "EHLO") {
            replies_ += "250-korvex dry run\r\n250 8BITMIME\r\n";
        } else if (verb == "MAIL") {
            record_->envelope.clear();
            record_->data.clear();
            record_->complete = false;
            record_->envelope.push_back(Envelope("MAIL FROM:", line));
            replies_ += "250 2.1.0 OK\r\n";
        } else if (verb == "RCPT") {
            record_->envelope.push_back(Envelope("RCPT TO:", line));
            replies_ += "250 2.1.5 OK\r\n";
        } else if (verb == "DATA") {
            inData_ = true;
            replies_ += "354 End data with <CR><LF>.<CR><LF>\r\n";
        } else if (verb == "QUIT") {
            replies_ += "221 2.0.0 Bye\r\n";
        } else {
            replies_ += "250 OK\r\n";
        }
    }

    // "MAIL FROM: <a> PARAM" becomes "MAIL FROM:<a> PARAM".
    static std::string Envelope(const std::string& head, const std::string& line) {
        std::size_t at = line.find(':');
        std::string rest = at == std::string::npos ? std::string() : line.substr(at + 1);
        rest.erase(0, rest.find_first_not_of(' '));
        return head + rest;
    }

    std::shared_ptr<DryRunRecord> record_;
    std::string replies_;
    std::string line_;
    bool inData_ = false;
};

}  // namespace

DryRunIOHandler::DryRunIOHandler() : record_(std::make_shared<DryRunRecord>()) {}

std::unique_ptr<Channel> DryRunIOHandler::ConnectChannel() { return std::make_unique<MemoryPeer>(record_); }

void WriteDryRun(const DryRunRecord& record, const std::string& path, std::ostream& out) {
    if (!record.complete) return;
    const std::string output = DryRunOutput(record);
    if (path.empty()) {
        out.write(output.data(), static_cast<std::streamsize>(output.size()));
        out.flush();
        return;
    }
    TFileStream file(path, TFileMode::fmCreate);
    file.Write(output.data(), output.size());
}

std::string DryRunOutput(const DryRunRecord& record) {
    std::string out;
    for (const std::string& line : record.envelope) out += line + "\r\n";
    out += record.data;
    return out;
}

}  // namespace program
