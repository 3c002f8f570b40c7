/*
 * Opens, closes, writes and reads over a chain of channels. Open calls ConnectChain, which routes
 * each listed step from the outermost in and connects through the connect step. LaySteps then
 * wraps the new channel step by step, stopping before an encrypting step while pass-through is on,
 * and SetPassThrough(false) later lays the remaining steps onto the live channel. Writes go
 * straight out through SendPieces, or collect in out_ while buffering is on, and every read
 * flushes out_ first. Reads share the receive buffer in_: the window from inStart_ to inEnd_ holds
 * unread bytes, and scanned_ records how far ReadLn has already searched it for LF.
 */
#include "platform/TIdIOHandler.h"

#include <algorithm>
#include <cstring>

#include "platform/Interruption.h"

namespace {

// Open grows the receive buffer to at least this size, and FillReceiveBuffer never grows it to
// less.
constexpr std::size_t kInitialReceiveBuffer = 64 * 1024;

}  // namespace

TIdIOHandler::TIdIOHandler() = default;

TIdIOHandler::TIdIOHandler(TIdBaseComponent* owner) : TIdBaseComponent(owner) {}

TIdIOHandler::~TIdIOHandler() = default;

void TIdIOHandler::DoStatus(TIdStatus status, const std::string& argument) {
    // Without a handler nothing is formatted; with one, the text comes from IdStatusText.
    if (OnStatus) OnStatus(this, status, IdStatusText(status, argument));
}

void TIdIOHandler::InsertStep(std::size_t position, std::shared_ptr<ChannelStep> step) {
    if (!step) return;
    // A null step is ignored and a position past the end is clamped, so InsertStep(99, s) on a
    // chain of three steps appends s just as AddStep does.
    steps_.insert(steps_.begin() + static_cast<std::ptrdiff_t>(std::min(position, steps_.size())), std::move(step));
}

bool TIdIOHandler::IsTLSCapable() const {
    // Every listed step counts, whether or not it is laid yet; an empty chain is not capable.
    return std::any_of(steps_.begin(), steps_.end(), [](const auto& s) { return s->Encrypts(); });
}

std::unique_ptr<Channel> TIdIOHandler::ConnectChain() {
    ConnectRequest hop;
    hop.host = host_;
    hop.port = port_;
    hop.connectTimeoutMs = connectTimeout_;
    hop.boundIP = boundIP_;
    hop.boundPort = boundPort_;
    hop.ipVersion = ipVersion_;
    // From the outermost step in: each learns where it leads, and a proxy
    // sends the steps beneath it to itself.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)->Route(hop);
    // A connect step set through SetConnectStep is kept; otherwise a TCP step is made here once
    // and reused by later opens.
    if (!connect_) connect_ = std::make_shared<TcpConnectStep>();
    // The innermost step that sent the connect elsewhere names the hop.
    std::string hopName;
    for (const auto& step : steps_) {
        hopName = step->HopName();
        if (!hopName.empty()) break;
    }
    // Resolving and connecting status from the connect step goes out through DoStatus, so OnStatus
    // sees it with this handler as sender.
    TcpConnection connection = ConnectToHop(
        hop, [this](TIdStatus status, const std::string& argument) { DoStatus(status, argument); }, hopName,
        connect_.get());
    peerIP_ = std::move(connection.peerIP);
    // A fresh connection has no steps laid, so LaySteps starts at the innermost step.
    laid_ = 0;
    return LaySteps(std::move(connection.channel), false);
}

std::unique_ptr<Channel> TIdIOHandler::LaySteps(std::unique_ptr<Channel> channel, bool running) {
    // laid_ persists between calls. A later SetPassThrough(false) resumes at the step where the
    // connect stopped, without wrapping the earlier steps again.
    for (; laid_ < steps_.size(); ++laid_) {
        ChannelStep& step = *steps_[laid_];
        if (step.Encrypts() && passThrough_) break;
        StepContext context;
        context.timeoutMs = readTimeout_;
        // On a running connection the step learns how many received bytes are already buffered
        // unread; at connect time there are none.
        context.unread = running ? Buffered() : 0;
        context.running = running;
        context.status = [this](TIdStatus status, const std::string& argument) { DoStatus(status, argument); };
        // Each step takes ownership of the chain so far and returns the channel wrapped around it.
        channel = step.Wrap(std::move(channel), context);
    }
    return channel;
}

void TIdIOHandler::Open() {
    // Reopening closes the previous channel first, dropping its unread and unsent data.
    if (channel_) Close();
    closedGracefully_ = false;
    readLnTimedOut_ = false;
    channel_ = ConnectChain();
    // The buffer only grows here and never shrinks, so a size reached for a long line survives
    // reopening.
    if (in_.size() < kInitialReceiveBuffer) in_.resize(kInitialReceiveBuffer);
    inStart_ = inEnd_ = scanned_ = 0;
    out_.clear();
    buffering_ = false;
}

void TIdIOHandler::Close() {
    if (channel_) {
        channel_->Close();
        channel_.reset();
    }
    inStart_ = inEnd_ = scanned_ = 0;
    out_.clear();
    buffering_ = false;
}

int TIdIOHandler::LocalPort() const { return channel_ ? channel_->LocalPort() : 0; }

bool TIdIOHandler::Connected() {
    if (!channel_) return false;
    // Unread data counts as connected, even when the peer has already closed behind it.
    if (Buffered() > 0) return true;
    // Nothing unread: start at the front, so that a buffer that ReadBytes
    // emptied up to its very end still has room to notice the peer's close.
    inStart_ = inEnd_ = scanned_ = 0;
    // A zero-length buffer cannot be used to probe, so the connection is taken to still stand.
    if (in_.empty()) return true;
    // Look without waiting: a stream that yields 0 bytes (or a reset)
    // means the peer has gone.
    long long n;
    try {
        n = channel_->Receive(in_.data() + inEnd_, in_.size() - inEnd_, 0);
    } catch (const EIdSocketError&) {
        n = 0;
    }
    // A zero-millisecond wait that times out means there is no data but the connection stands.
    if (n == Channel::kTimedOut) return true;
    if (n > 0) {
        // Bytes found by the probe are kept for the next read.
        inEnd_ += static_cast<std::size_t>(n);
        return true;
    }
    // The channel is gone after this, so a second call returns false at the first check without
    // reporting again.
    Close();
    closedGracefully_ = true;
    DoStatus(TIdStatus::hsDisconnected);
    return false;
}

void TIdIOHandler::EnsureOpen() const {
    if (channel_) return;
    // After a peer close, calls report the graceful close rather than a plain closed socket; Open
    // clears this flag.
    if (closedGracefully_) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    throw EIdClosedSocket("Socket is closed.");
}

void TIdIOHandler::PeerClosed() {
    Close();
    closedGracefully_ = true;
    DoStatus(TIdStatus::hsDisconnected);
    throw EIdConnClosedGracefully("Connection Closed Gracefully.");
}

void TIdIOHandler::SendPieces(const ConstBytes* pieces, std::size_t count) {
    EnsureOpen();
    // Nothing more goes out once the run is interrupted: above all not the
    // "." that would make the server take a message cut short.
    interruption::ThrowIfRequested();
    // Each wait for the peer to take data is bounded by ReadTimeout; -1 (no limit) is passed when
    // ReadTimeout is 0 or less.
    channel_->Send(pieces, count, readTimeout_ > 0 ? readTimeout_ : -1);
}

void TIdIOHandler::SendAll(const char* data, std::size_t count) {
    ConstBytes piece{data, count};
    SendPieces(&piece, 1);
}

void TIdIOHandler::WriteBufferFlush() {
    if (out_.empty()) return;
    try {
        SendAll(out_.data(), out_.size());
    } catch (...) {
        // The collected data is dropped before rethrowing, so a later flush or WriteBufferClose
        // does not send it again after a failed send.
        out_.clear();
        throw;
    }
    out_.clear();
}

void TIdIOHandler::WriteLn(std::string_view line) {
    EnsureOpen();
    if (buffering_) {
        out_.append(line);
        out_.append("\r\n", 2);
        // The line is appended before the size check, so the buffer can pass kWriteBufferFlushSize
        // by up to one line before it is sent.
        if (out_.size() >= kWriteBufferFlushSize) WriteBufferFlush();
        return;
    }
    // Text and line end in one send.
    ConstBytes pieces[2] = {{line.data(), line.size()}, {"\r\n", 2}};
    SendPieces(pieces, 2);
}

void TIdIOHandler::Write(std::string_view bytes) { WriteBytes(bytes.data(), bytes.size()); }

void TIdIOHandler::WriteBytes(const void* data, std::size_t count) {
    EnsureOpen();
    // The open check comes first, so writing zero bytes to a closed handler still throws.
    if (count == 0) return;
    const char* p = static_cast<const char*>(data);
    if (!buffering_) {
        SendAll(p, count);
        return;
    }
    // Example: with 60 KiB collected, a 3 KiB write is appended (63 KiB); a 4 KiB write would
    // reach 64 KiB, so it goes out together with the collected bytes as two pieces.
    if (out_.size() + count < kWriteBufferFlushSize) {
        out_.append(p, count);
        return;
    }
    // A large piece goes out together with what has collected, without
    // being copied into the buffer first.
    ConstBytes pieces[2] = {{out_.data(), out_.size()}, {p, count}};
    try {
        // When nothing has been collected, only the caller's piece is sent.
        SendPieces(out_.empty() ? pieces + 1 : pieces, out_.empty() ? 1 : 2);
    } catch (...) {
        out_.clear();
        throw;
    }
    out_.clear();
}

void TIdIOHandler::WriteLines(const TStringList& lines) {
    EnsureOpen();
    if (buffering_) {
        for (const std::string& l : lines) {
            out_.append(l);
            out_.append("\r\n", 2);
        }
        if (out_.size() >= kWriteBufferFlushSize) WriteBufferFlush();
        return;
    }
    // The block is sized up front, so it is built without reallocating and leaves in one send.
    std::size_t total = 0;
    for (const std::string& l : lines) total += l.size() + 2;
    std::string block;
    block.reserve(total);
    for (const std::string& l : lines) {
        block.append(l);
        block.append("\r\n", 2);
    }
    SendAll(block.data(), block.size());
}

void TIdIOHandler::WriteBufferOpen() {
    EnsureOpen();
    buffering_ = true;
    // Reserving a little over the threshold lets the buffer reach its flush size without
    // reallocating.
    if (out_.capacity() < kWriteBufferFlushSize) out_.reserve(kWriteBufferFlushSize + 1024);
}

void TIdIOHandler::WriteBufferClose() {
    // Buffering is turned off before the flush, so it stays off even if the send throws.
    buffering_ = false;
    WriteBufferFlush();
}

void TIdIOHandler::WriteBufferCancel() {
    buffering_ = false;
    out_.clear();
}

TIdIOHandler::WriteBufferScope::~WriteBufferScope() {
    // Nothing to do once Close has run (io_ is null) or buffering was ended elsewhere.
    if (!io_ || !io_->WriteBuffering()) return;
    try {
        io_->WriteBufferClose();
    } catch (...) {
    }
}

void TIdIOHandler::WriteBufferScope::Close() {
    // io_ is cleared before sending, so the destructor does nothing afterwards, even if the send
    // throws.
    TIdIOHandler* io = io_;
    io_ = nullptr;
    if (io->WriteBuffering()) io->WriteBufferClose();
}

bool TIdIOHandler::FillReceiveBuffer() {
    EnsureOpen();
    // Make room: move unread data to the front, grow only for a line that
    // does not fit.
    if (inStart_ > 0 && (inEnd_ == in_.size() || inStart_ >= in_.size() / 2)) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    // Only a buffer filled with unread bytes grows, by doubling: 64 KiB becomes 128 KiB while a
    // line longer than the buffer still waits for its LF.
    if (inEnd_ == in_.size()) in_.resize(std::max<std::size_t>(kInitialReceiveBuffer, in_.size() * 2));

    // The check runs before each wait, so an interrupted run does not block on the peer.
    interruption::ThrowIfRequested();
    const int timeout = readTimeout_ > 0 ? readTimeout_ : -1;
    long long n = channel_->Receive(in_.data() + inEnd_, in_.size() - inEnd_, timeout);
    if (n == Channel::kTimedOut) return false;
    // PeerClosed throws, so a zero count never reaches the addition below.
    if (n == 0) PeerClosed();
    inEnd_ += static_cast<std::size_t>(n);
    return true;
}

std::string TIdIOHandler::ReadLn() {
    readLnTimedOut_ = false;
    EnsureOpen();
    // A reply can only come after what we have written has gone out.
    WriteBufferFlush();
    // A MaxLineLength of 0 or less falls back to the default of 16384.
    const std::size_t limit =
        maxLineLength_ > 0 ? static_cast<std::size_t>(maxLineLength_) : static_cast<std::size_t>(kDefaultMaxLineLength);
    for (;;) {
        const char* base = in_.data() + inStart_;
        const std::size_t avail = Buffered();
        // The search starts at scanned_, so bytes searched on an earlier pass are not searched
        // again after each fill.
        const void* lf = scanned_ < avail ? std::memchr(base + scanned_, '\n', avail - scanned_) : nullptr;
        if (lf) {
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
            std::size_t content = len;
            // Only one CR before the LF is removed, and a bare LF also ends a line.
            if (content > 0 && base[content - 1] == '\r') --content;
            // The limit applies to the line without its line end: with a limit of 5, "hello\r\n"
            // passes and "hello!\n" throws.
            if (content > limit) throw EIdReadLnMaxLineLengthExceeded("Max line length exceeded.");
            std::string line(base, content);
            inStart_ += len + 1;
            scanned_ = 0;
            if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
            return line;
        }
        scanned_ = avail;
        // No LF yet: the line (plus a possible CR) is already too long.
        if (avail > limit + 1) throw EIdReadLnMaxLineLengthExceeded("Max line length exceeded.");
        // A timeout keeps what has been received, so the next ReadLn continues the same line.
        if (!FillReceiveBuffer()) {
            readLnTimedOut_ = true;
            return std::string();
        }
    }
}

void TIdIOHandler::ReadBytes(void* buffer, std::size_t count) {
    EnsureOpen();
    WriteBufferFlush();
    char* dst = static_cast<char*>(buffer);
    while (count > 0) {
        if (Buffered() == 0) {
            // An empty window is moved to the front before waiting, so the fill can use the whole
            // buffer.
            inStart_ = inEnd_ = scanned_ = 0;
            // Unlike ReadLn, a timed-out wait throws here; bytes already copied to the caller's
            // buffer have left the receive buffer.
            if (!FillReceiveBuffer()) throw EIdReadTimeout("Read timed out.");
            continue;
        }
        const std::size_t n = std::min(count, Buffered());
        std::memcpy(dst, in_.data() + inStart_, n);
        dst += n;
        count -= n;
        inStart_ += n;
        // Consuming bytes moves inStart_, so ReadLn's scan mark, which counts from inStart_, must
        // restart.
        scanned_ = 0;
    }
}

void TIdIOHandler::SetPassThrough(bool value) {
    // The check comes before any change, so a refused switch leaves the mode as it was.
    if (!value && !IsTLSCapable()) throw EIdSocketError("This transport cannot encrypt the connection.");
    const bool wasPlain = passThrough_;
    passThrough_ = value;
    // Steps are laid only when switching from plain to encrypted on an open channel; any other
    // call just records the mode for the next Open.
    if (!wasPlain || value || !channel_) return;
    // STARTTLS: the waiting steps go onto the running chain. A step that
    // fails has closed what it was given; the transport is closed with it.
    try {
        // Passing running as true tells each step how much received data is already buffered ahead
        // of it.
        channel_ = LaySteps(std::move(channel_), true);
    } catch (...) {
        Close();
        throw;
    }
}
