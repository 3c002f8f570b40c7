#pragma once
// The transport: line reading over a receive buffer, buffered writing and
// time-outs, on top of a chain of channels (platform/TransportChain.h): a
// connect step (by default a TCP connection) and the steps laid around it
// (a proxy, TLS). TLS-capable when a step of the chain encrypts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Channel.h"
#include "platform/SocketChannel.h"
#include "platform/TIdBaseComponent.h"
#include "platform/TIdStatus.h"
#include "platform/TStringList.h"
#include "platform/TransportChain.h"
#include "platform/TransportErrors.h"

class TIdIOHandler : public TIdBaseComponent {
public:
    static constexpr int kDefaultMaxLineLength = 16384;
    // Buffered writing sends whenever this much has collected, so memory
    // stays bounded while a large message is written.
    static constexpr std::size_t kWriteBufferFlushSize = 64 * 1024;

    TIdIOHandler();
    explicit TIdIOHandler(TIdBaseComponent* owner);
    ~TIdIOHandler() override;

    // Settings, read by Open.
    const std::string& Host() const { return host_; }
    void SetHost(std::string v) { host_ = std::move(v); }
    int Port() const { return port_; }
    void SetPort(int v) { port_ = v; }
    // Milliseconds; 0 (or less) lets the connect wait until the system gives up.
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int v) { connectTimeout_ = v; }
    // Milliseconds per wait for received data, and per wait for the peer to
    // take written data; -1 or 0: no limit.
    int ReadTimeout() const { return readTimeout_; }
    void SetReadTimeout(int v) { readTimeout_ = v; }
    const std::string& BoundIP() const { return boundIP_; }
    void SetBoundIP(std::string v) { boundIP_ = std::move(v); }
    int BoundPort() const { return boundPort_; }
    void SetBoundPort(int v) { boundPort_ = v; }
    TIdIPVersion IPVersion() const { return ipVersion_; }
    void SetIPVersion(TIdIPVersion v) { ipVersion_ = v; }
    int MaxLineLength() const { return maxLineLength_; }
    void SetMaxLineLength(int v) { maxLineLength_ = v; }

    // The chain. The connect step makes the first channel (by default a TCP
    // connection to Host and Port, or to the first proxy).
    void SetConnectStep(std::shared_ptr<ConnectStep> step) { connect_ = std::move(step); }
    // Lists a step around those listed before it (innermost first); takes
    // effect at the next Open.
    void AddStep(std::shared_ptr<ChannelStep> step) { InsertStep(steps_.size(), std::move(step)); }
    void InsertStep(std::size_t position, std::shared_ptr<ChannelStep> step);
    const std::vector<std::shared_ptr<ChannelStep>>& Steps() const { return steps_; }

    // Status events the transport raises itself (resolving, connecting, and
    // "Disconnected." when it finds the peer has closed); ASender is this object.
    TIdStatusEvent OnStatus;

    // Runs the chain: the connect step resolves Host (status "Resolving
    // hostname %s." unless it is an IP address literal), reports "Connecting
    // to %s." with each numeric address it tries and connects to the first
    // that answers; then each step is laid on, up to the first that encrypts
    // while in pass-through mode. Throws EIdSocketError (refused or failed
    // connect, bad Port outside 1..65535, resolver failure),
    // EIdConnectTimeout, or what a step's hand-shake throws.
    virtual void Open();
    // Closes the socket and drops unsent and unread data. Safe to repeat.
    virtual void Close();
    // True while the socket is open.
    bool Opened() const { return channel_ != nullptr; }
    // True while the socket is open or received data is left unread.
    // Notices a peer's close without blocking: closes the socket and
    // reports "Disconnected." once.
    virtual bool Connected();
    // The numeric address and port actually connected to.
    const std::string& PeerIP() const { return peerIP_; }
    int LocalPort() const;

    // Writing. Each call is one send unless buffered writing is open.
    // Throw EIdSocketError on failure, EIdWriteTimeout when the peer takes
    // nothing for ReadTimeout, EIdClosedSocket when not open.
    void WriteLn(std::string_view line);  // line + CR LF
    void Write(std::string_view bytes);   // bytes unchanged
    void WriteBytes(const void* data, std::size_t count);
    void WriteLines(const TStringList& lines);  // each + CR LF, one send

    // Buffered writing: collects every write until WriteBufferClose, which
    // sends the rest; collected data is also sent in large pieces once it
    // passes kWriteBufferFlushSize, and before any read.
    void WriteBufferOpen();
    void WriteBufferClose();
    // Stops collecting and drops what was collected.
    void WriteBufferCancel();
    bool WriteBuffering() const { return buffering_; }
    // Sends whatever buffered writing has collected, keeping it open.
    void WriteBufferFlush();

    // Closes buffered writing when it leaves scope (also when an exception
    // passes; a send failure while unwinding is dropped since the first
    // exception is the one that matters).
    class WriteBufferScope {
    public:
        explicit WriteBufferScope(TIdIOHandler& io) : io_(&io) { io_->WriteBufferOpen(); }
        ~WriteBufferScope();
        WriteBufferScope(const WriteBufferScope&) = delete;
        WriteBufferScope& operator=(const WriteBufferScope&) = delete;
        // Closes now (sends); errors propagate.
        void Close();

    private:
        TIdIOHandler* io_;
    };

    // Reading. ReadLn returns the bytes up to the next LF, without the LF
    // and one CR before it. When a wait runs out of ReadTimeout it returns
    // "" and ReadLnTimedOut() is true until the next ReadLn. Throws
    // EIdReadLnMaxLineLengthExceeded, EIdConnClosedGracefully (peer closed,
    // after reporting "Disconnected."), EIdSocketError.
    std::string ReadLn();
    bool ReadLnTimedOut() const { return readLnTimedOut_; }
    // Reads exactly count bytes; EIdReadTimeout when a wait runs out.
    void ReadBytes(void* buffer, std::size_t count);

    // TLS hooks. The transport can encrypt when a step of its chain does
    // (Encrypts); without one it always stays in pass-through (plain) mode.
    virtual bool IsTLSCapable() const;
    virtual bool PassThrough() const { return passThrough_; }
    // Switches between plain pass-through (true) and encrypted mode (false).
    // On an open connection, leaving pass-through lays the waiting steps
    // onto the running chain (the TLS handshake); a step that fails closes
    // the connection. Without a step that encrypts, false throws
    // EIdSocketError.
    virtual void SetPassThrough(bool value);

protected:
    void DoStatus(TIdStatus status, const std::string& argument = std::string());
    // The open channel (nullptr when closed).
    Channel* CurrentChannel() const { return channel_.get(); }
    // Bytes received and not yet read.
    std::size_t Unread() const { return Buffered(); }
    // Sends every piece, bounded by ReadTimeout per wait.
    void SendAll(const char* data, std::size_t count);
    void SendPieces(const ConstBytes* pieces, std::size_t count);
    // Waits up to ReadTimeout for data and appends what arrives to the
    // receive buffer. Returns false when the wait ran out. Throws on peer
    // close (after closing and reporting) and on socket errors.
    bool FillReceiveBuffer();
    // The peer has closed: close, report, throw EIdConnClosedGracefully.
    [[noreturn]] void PeerClosed();

private:
    void EnsureOpen() const;
    // Connects and lays the steps up to the first one that waits; sets PeerIP.
    std::unique_ptr<Channel> ConnectChain();
    // Lays the steps from laid_ on, stopping before a step that encrypts
    // while in pass-through mode.
    std::unique_ptr<Channel> LaySteps(std::unique_ptr<Channel> channel, bool running);
    std::size_t Buffered() const { return inEnd_ - inStart_; }

    std::string host_;
    int port_ = 0;
    int connectTimeout_ = 0;
    int readTimeout_ = -1;
    std::string boundIP_;
    int boundPort_ = 0;
    TIdIPVersion ipVersion_ = TIdIPVersion::Id_IPv4;
    int maxLineLength_ = kDefaultMaxLineLength;

    std::shared_ptr<ConnectStep> connect_;
    std::vector<std::shared_ptr<ChannelStep>> steps_;
    std::size_t laid_ = 0;  // steps laid onto the open channel
    bool passThrough_ = true;

    std::unique_ptr<Channel> channel_;
    std::string peerIP_;
    bool readLnTimedOut_ = false;
    bool closedGracefully_ = false;

    std::vector<char> in_;
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    std::size_t scanned_ = 0;  // bytes after inStart_ known to hold no LF

    bool buffering_ = false;
    std::string out_;
};
