#include "smtp/connection/TIdTCPConnection.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/ByteString.h"
#include "smtp/connection/TIdReplyRFC.h"

TIdTCPConnection::TIdTCPConnection() : lastReply_(std::make_unique<TIdReplyRFC>()) {}

TIdTCPConnection::TIdTCPConnection(TIdBaseComponent* owner)
    : TIdComponent(owner), lastReply_(std::make_unique<TIdReplyRFC>()) {}

TIdTCPConnection::~TIdTCPConnection() = default;

std::unique_ptr<TIdReply> TIdTCPConnection::ReplyType() const { return std::make_unique<TIdReplyRFC>(); }

void TIdTCPConnection::ForwardStatus(TIdIOHandler& handler) {
    // Looks OnStatus up at each event, so a handler set later is used too.
    handler.OnStatus = [this](TIdBaseComponent* sender, TIdStatus status, const std::string& text) {
        if (OnStatus) OnStatus(sender, status, text);
    };
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* handler) {
    if (handler == ioHandler_) return;
    if (ownedIOHandler_ && ownedIOHandler_.get() != handler) ownedIOHandler_.reset();
    ioHandler_ = handler;
    if (handler && !handler->OnStatus) ForwardStatus(*handler);
}

void TIdTCPConnection::InstallOwnedIOHandler(std::unique_ptr<TIdIOHandler> handler) {
    TIdIOHandler* raw = handler.get();
    ForwardStatus(*raw);
    SetIOHandler(raw);
    ownedIOHandler_ = std::move(handler);
}

void TIdTCPConnection::ReleaseIOHandler() {
    ioHandler_ = nullptr;
    ownedIOHandler_.reset();
}

std::int16_t TIdTCPConnection::VerifyReplyCode(std::int32_t code, const TIdReplyCodes& accepted) {
    if (accepted.empty()) return static_cast<std::int16_t>(code);
    for (std::int16_t a : accepted)
        if (a == code) return static_cast<std::int16_t>(code);
    RaiseLastReplyError();
    return static_cast<std::int16_t>(code);  // not reached: RaiseLastReplyError throws
}

bool TIdTCPConnection::IsConnected() { return ioHandler_ && ioHandler_->Connected(); }

void TIdTCPConnection::NotifyPeerOfClose() {}

void TIdTCPConnection::CloseConnection(bool notifyPeer) {
    std::exception_ptr failure;
    if (notifyPeer && IsConnected()) {
        try {
            NotifyPeerOfClose();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    unanswered_.clear();
    answered_ = false;
    if (ioHandler_ && ioHandler_->Opened()) {
        DoStatus(TIdStatus::hsDisconnecting);
        ioHandler_->Close();
        if (OnDisconnected) OnDisconnected(this);
        DoStatus(TIdStatus::hsDisconnected);
    }
    if (failure) std::rethrow_exception(failure);
}

void TIdTCPConnection::ReadReplyLines() {
    if (!ioHandler_) throw EIdNotConnected("Not connected.");
    TIdIOHandler& io = *ioHandler_;
    TStringList lines;
    // A server that sends continuation lines (or blank lines) without end
    // must not make the reply grow, or the wait last, without limit. The
    // rest of such a reply would be read as the reply to the next command
    // (QUIT included), so the connection is closed before raising.
    auto tooLarge = [this](const std::string& what) {
        lastReply_->ClearReply();
        CloseConnection(false);
        throw EIdReplyTooLarge("Reply too large: the server sent more than " + what + " without ending its reply.");
    };
    std::int64_t replyBytes = 0;
    // An empty line that only means "the wait ran out" must not be taken
    // as a blank line to skip: with a time-out set that would never end.
    auto readLine = [this, &io, &replyBytes, &tooLarge]() {
        std::string l = io.ReadLn();
        if (io.ReadLnTimedOut()) {
            timedOut_ = true;
            timedOutWaitingFor_ = Awaited();
            throw EIdReadTimeout("Read timed out.");
        }
        Trace(false, l);
        replyBytes += static_cast<std::int64_t>(l.size()) + 2;
        if (replyBytes > kMaxReplyBytes) tooLarge(std::to_string(kMaxReplyBytes) + " bytes");
        return l;
    };
    std::string first;
    for (std::int64_t i = 0; i < std::numeric_limits<std::int32_t>::max(); ++i) {
        first = bytes::Trim(readLine());
        if (!first.empty()) break;
    }
    lines.Add(first);
    while (!lastReply_->IsFinalLine(lines[lines.Count() - 1])) {
        if (lines.Count() >= kMaxReplyLines) tooLarge(std::to_string(kMaxReplyLines) + " lines");
        lines.Add(readLine());
    }
    lastReply_->ParseReplyLines(lines);
    if (!unanswered_.empty()) unanswered_.erase(unanswered_.begin());
    answered_ = true;
}

std::string TIdTCPConnection::Awaited() const {
    if (unanswered_.empty()) return answered_ ? "a reply" : "the greeting";
    const std::string& verb = unanswered_.front();
    if (verb == ".") return "the reply to the end of the message";
    if (verb.empty()) return "the reply to the login";
    return "the reply to " + verb;
}

std::int16_t TIdTCPConnection::ReadReply(const TIdReplyCodes& accepted) {
    ReadReplyLines();
    return VerifyReplyCode(lastReply_->CodeNumber(), accepted);
}

void TIdTCPConnection::RaiseLastReplyError() {
    lastReply_->RaiseAsError();
    // A reply kind without an error of its own still must not pass as accepted.
    std::string m;
    for (const std::string& l : lastReply_->Text()) m += l + "\r\n";
    throw EIdException(m);
}

void TIdTCPConnection::CheckCommandLine(const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos)
        throw EIdInvalidCommand(
            "Command refused: it holds a line break (CR or LF), which would start another command.");
}

void TIdTCPConnection::WriteLine(const std::string& command, std::size_t shownLength) {
    if (!ioHandler_) throw EIdNotConnected("Not connected.");
    CheckCommandLine(command);
    // The verb alone, from the part that may be shown: a login's
    // continuation lines (all secret) leave it empty.
    const std::string shown = command.substr(0, std::min(shownLength, command.size()));
    unanswered_.push_back(bytes::UpperCase(shown.substr(0, std::min(shown.find(' '), std::size_t{16}))));
    try {
        ioHandler_->WriteLn(command);
    } catch (const EIdWriteTimeout&) {
        timedOut_ = true;
        throw;
    }
    if (!OnTrace) return;
    if (shownLength >= command.size()) {
        Trace(true, command);
    } else {
        Trace(true, command.substr(0, shownLength) + "<redacted, " + std::to_string(command.size() - shownLength) +
                        " bytes>");
    }
}

void TIdTCPConnection::WriteCommand(const std::string& command) { WriteLine(command, command.size()); }

std::int16_t TIdTCPConnection::ExecuteCommand(const std::string& command, const TIdReplyCodes& accepted) {
    WriteLine(command, command.size());
    return ReadReply(accepted);
}

std::int16_t TIdTCPConnection::ExecuteSecretCommand(const std::string& command, std::size_t shownLength,
                                                    const TIdReplyCodes& accepted) {
    WriteLine(command, shownLength);
    return ReadReply(accepted);
}

std::int16_t TIdTCPConnection::ExecuteCommand(const std::string& command, std::int16_t code) {
    return ExecuteCommand(command, code == -1 ? TIdReplyCodes{} : TIdReplyCodes{code});
}
