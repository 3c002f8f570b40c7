#include "app/DryRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ByteString.h"
#include "platform/Exception.h"

namespace program {

namespace {

constexpr std::string_view kEndOfData = "\r\n.\r\n";

// The system's reason as the end of a sentence (Windows' texts end with a
// full stop already).
std::string Sentence(std::string reason) {
    if (reason.empty() || reason.back() != '.') reason += '.';
    return reason;
}

class DryRunPeer : public Channel {
public:
    explicit DryRunPeer(std::shared_ptr<DryRunIOHandler::State> state) : state_(std::move(state)) {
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
        while (!bytes.empty()) {
            if (inData_) {
                bytes = TakeData(bytes);
                continue;
            }
            const std::size_t lf = bytes.find('\n');
            const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
            line_.append(bytes.substr(0, end));
            bytes.remove_prefix(end);
            if (line_.empty() || line_.back() != '\n') continue;
            std::string command = std::move(line_);
            line_.clear();
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
            Command(command);
        }
    }

    // Hands the data on up to and with the end-of-data line; returns what
    // follows it. `tail_` keeps the last bytes of the data so far, so an
    // end split across sends is found too; the data begins as if after a
    // line end.
    std::string_view TakeData(std::string_view bytes) {
        std::size_t used = std::string_view::npos;
        const std::string joint = tail_ + std::string(bytes.substr(0, kEndOfData.size() - 1));
        if (const std::size_t j = joint.find(kEndOfData); j != std::string::npos) {
            used = j + kEndOfData.size() - tail_.size();
        } else if (const std::size_t k = bytes.find(kEndOfData); k != std::string_view::npos) {
            used = k + kEndOfData.size();
        }
        if (used == std::string_view::npos) {
            state_->output(bytes);
            tail_ += bytes.substr(bytes.size() - std::min(bytes.size(), kEndOfData.size() - 1));
            tail_.erase(0, tail_.size() - std::min(tail_.size(), kEndOfData.size() - 1));
            return {};
        }
        state_->output(bytes.substr(0, used));
        inData_ = false;
        state_->complete = true;
        replies_ += "250 2.0.0 accepted (dry run, not sent)\r\n";
        return bytes.substr(used);
    }

    void Command(const std::string& line) {
        const std::string verb = bytes::UpperCase(line.substr(0, 4));
        if (verb == "EHLO") {
            // What submission servers offer: the envelope then carries what
            // it would carry at such a server.
            replies_ += "250-korvex dry run\r\n250-SIZE\r\n250 8BITMIME\r\n";
        } else if (verb == "MAIL") {
            envelope_.clear();
            envelope_.push_back(line);
            replies_ += "250 2.1.0 OK\r\n";
        } else if (verb == "RCPT") {
            envelope_.push_back(line);
            replies_ += "250 2.1.5 OK\r\n";
        } else if (verb == "DATA") {
            std::string lines;
            for (const std::string& l : envelope_) lines += l + "\r\n";
            state_->output(lines);
            inData_ = true;
            tail_ = "\r\n";
            replies_ += "354 End data with <CR><LF>.<CR><LF>\r\n";
        } else if (verb == "QUIT") {
            replies_ += "221 2.0.0 Bye\r\n";
        } else {
            replies_ += "250 OK\r\n";
        }
    }

    std::shared_ptr<DryRunIOHandler::State> state_;
    std::vector<std::string> envelope_;
    std::string replies_;
    std::string line_;
    std::string tail_;
    bool inData_ = false;
};

// The chain's connect step: the peer in memory, at no address.
class DryRunConnect final : public ConnectStep {
public:
    explicit DryRunConnect(std::shared_ptr<DryRunIOHandler::State> state) : state_(std::move(state)) {}
    TcpConnection Connect(const ConnectRequest&, const ChannelStatus&) override {
        return TcpConnection{std::make_unique<DryRunPeer>(state_), std::string()};
    }

private:
    std::shared_ptr<DryRunIOHandler::State> state_;
};

}  // namespace

DryRunIOHandler::DryRunIOHandler(Output output) : state_(std::make_shared<State>()) {
    state_->output = std::move(output);
    SetConnectStep(std::make_shared<DryRunConnect>(state_));
}

DryRunOutput::DryRunOutput(std::string path, std::ostream& out) : path_(std::move(path)), out_(out) {
    if (!path_.empty()) file_ = std::make_unique<OutputFile>(path_);
}

DryRunOutput::~DryRunOutput() = default;

void DryRunOutput::Write(std::string_view bytes) {
    if (file_) {
        if (!file_->Write(bytes.data(), bytes.size())) Fail(file_->Reason());
        return;
    }
    // Each piece is flushed at once, so that a failure shows here, with its
    // reason, and not while some other stream tied to this one flushes it.
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out_) out_.flush();
    if (!out_) Fail(StreamReason());
}

void DryRunOutput::Commit() {
    if (file_) {
        if (!file_->Commit()) Fail(file_->Reason());
        return;
    }
    errno = 0;
    out_.flush();
    if (!out_) Fail(StreamReason());
}

std::string DryRunOutput::StreamReason() {
    // The stream keeps no reason of its own; the system's is in errno right
    // after the write that failed.
    const int err = errno;
    return err != 0 ? std::strerror(err) : "the stream refused the bytes";
}

void DryRunOutput::Fail(const std::string& reason) {
    const std::string where = path_.empty() ? std::string("standard output") : "\"" + path_ + "\"";
    throw EWriteError("Cannot write the dry run to " + where + ": " + Sentence(reason));
}

}  // namespace program
