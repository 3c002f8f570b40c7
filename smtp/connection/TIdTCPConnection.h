#pragma once
// A connection that writes command lines and reads numbered replies.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/TIdIOHandler.h"
#include "smtp/connection/ConnectionErrors.h"
#include "smtp/connection/TIdComponent.h"
#include "smtp/connection/TIdReply.h"

// Reply codes a caller accepts; an empty list accepts every code.
using TIdReplyCodes = std::vector<std::int16_t>;

class TIdTCPConnection : public TIdComponent {
public:
    // Bounds of one reply. The bytes count every line read for it (blank
    // lines before it and line ends included); real replies, even long EHLO
    // lists, stay far below both.
    static constexpr int kMaxReplyLines = 10000;
    static constexpr std::int64_t kMaxReplyBytes = 1024 * 1024;

    TIdTCPConnection();
    explicit TIdTCPConnection(TIdBaseComponent* owner);
    ~TIdTCPConnection() override;

    // The transport; null until the first open. SetIOHandler installs a
    // transport owned by the caller (it must outlive its use here).
    TIdIOHandler* IOHandler() const { return ioHandler_; }
    virtual void SetIOHandler(TIdIOHandler* handler);

    // The most recent reply; after a refused code it still holds that reply.
    TIdReply& LastReply() { return *lastReply_; }
    const TIdReply& LastReply() const { return *lastReply_; }

    // Fired whenever an open transport is closed through CloseConnection.
    TNotifyEvent OnDisconnected;
    // (fromClient, line): every command line written (pipelined ones too)
    // and every reply line read, without CR LF. Secret parts of a line are
    // shown as "<redacted, N bytes>" (see ExecuteSecretCommand).
    std::function<void(bool fromClient, const std::string& line)> OnTrace;

    // A new reply object of this connection's reply kind.
    virtual std::unique_ptr<TIdReply> ReplyType() const;
    // Returns code when it is in accepted (or accepted is empty); otherwise
    // raises LastReply's error (RaiseLastReplyError).
    virtual std::int16_t VerifyReplyCode(std::int32_t code, const TIdReplyCodes& accepted);
    // False without a transport; otherwise the transport's answer, which
    // notices a peer's close.
    virtual bool IsConnected();
    // Calls NotifyPeerOfClose when notifyPeer and connected, then closes an
    // open transport with "Disconnecting." / "Disconnected.", also when the
    // notification raised (its exception then reaches the caller).
    virtual void CloseConnection(bool notifyPeer = true);
    // Says goodbye to the peer before closing. Here: nothing.
    virtual void NotifyPeerOfClose();
    // Reads one complete reply into LastReply. Throws EIdNotConnected, the
    // transport's errors, EIdReadTimeout when ReadTimeout runs out,
    // EIdReplyTooLarge past kMaxReplyLines or kMaxReplyBytes, and
    // EIdException for a bad reply code.
    virtual void ReadReplyLines();
    // Reads one reply and checks its code.
    virtual std::int16_t ReadReply(const TIdReplyCodes& accepted);
    std::int16_t ReadReply(std::int16_t code) { return ReadReply(TIdReplyCodes{code}); }
    // Raises LastReply as its kind's error; does not return.
    [[noreturn]] virtual void RaiseLastReplyError();
    // Writes command + CR LF in one send and reads the reply. A command
    // holding CR or LF is refused with EIdInvalidCommand before anything is
    // written. Throws EIdNotConnected without a transport.
    virtual std::int16_t ExecuteCommand(const std::string& command, const TIdReplyCodes& accepted);
    // A single accepted code; -1 accepts every code. (Pass -1, not {}: a
    // bare {} would pick this overload with the code 0.)
    std::int16_t ExecuteCommand(const std::string& command, std::int16_t code);

    // As ExecuteCommand, for a line whose bytes after the first shownLength
    // are secret: the trace shows them as "<redacted, N bytes>".
    std::int16_t ExecuteSecretCommand(const std::string& command, std::size_t shownLength,
                                      const TIdReplyCodes& accepted);
    // Writes command + CR LF (checked as by ExecuteCommand) without reading
    // a reply, and traces it; for pipelined commands.
    void WriteCommand(const std::string& command);

    // True once a wait to read a reply or to write a command ran out on this
    // connection (cleared by the next open): the peer is not answering, so
    // a goodbye would only wait once more.
    bool TimedOut() const { return timedOut_; }
    // What the last wait for a reply that ran out was for: "the greeting",
    // "the reply to DATA", "the reply to the end of the message", "the reply
    // to the login" (never a secret); empty when no wait ran out.
    const std::string& TimedOutWaitingFor() const { return timedOutWaitingFor_; }

    // Fires OnTrace when it is assigned (also for notes such as a decoded
    // server error or the size of the mail data sent).
    void Trace(bool fromClient, const std::string& line) {
        if (OnTrace) OnTrace(fromClient, line);
    }

    // Throws EIdInvalidCommand when line holds CR or LF.
    static void CheckCommandLine(const std::string& line);

protected:
    // Replaces LastReply with a new object of ReplyType(); derived classes
    // that change the reply kind call it from their constructor.
    void RecreateLastReply() { lastReply_ = ReplyType(); }
    // Installs a transport this connection owns (created by OpenConnection).
    void InstallOwnedIOHandler(std::unique_ptr<TIdIOHandler> handler);
    // Frees an owned transport and forgets the transport.
    void ReleaseIOHandler();
    bool OwnsIOHandler() const { return ownedIOHandler_ != nullptr; }
    // Routes the transport's own status events to OnStatus.
    void ForwardStatus(TIdIOHandler& handler);
    // False (at each open) also forgets what was awaited.
    void SetTimedOut(bool v) {
        timedOut_ = v;
        if (!v) {
            timedOutWaitingFor_.clear();
            unanswered_.clear();
            answered_ = false;
        }
    }

private:
    TIdIOHandler* ioHandler_ = nullptr;
    std::unique_ptr<TIdIOHandler> ownedIOHandler_;
    std::unique_ptr<TIdReply> lastReply_;
    bool timedOut_ = false;
    // The commands written whose replies have not been read yet (their
    // verbs, for TimedOutWaitingFor), and whether any reply was read on the
    // open connection (else the first one awaited is the greeting).
    std::vector<std::string> unanswered_;
    bool answered_ = false;
    std::string timedOutWaitingFor_;

    void WriteLine(const std::string& command, std::size_t shownLength);
    std::string Awaited() const;
};
