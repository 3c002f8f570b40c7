/*
 * Holds a client's connection settings and opens the connection with them. Each setter stores its
 * value and, when a transport is installed, passes it on at once. OpenConnection copies all of
 * them onto the transport again before Open, so values set while there was no transport still
 * apply.
 */
#include "smtp/connection/TIdTCPClientCustom.h"

TIdTCPClientCustom::TIdTCPClientCustom() = default;

TIdTCPClientCustom::TIdTCPClientCustom(TIdBaseComponent* owner) : TIdTCPConnection(owner) {}

void TIdTCPClientCustom::SetHost(std::string v) {
    host_ = std::move(v);
    if (IOHandler()) IOHandler()->SetHost(host_);
}

void TIdTCPClientCustom::SetPort(int v) {
    port_ = v;
    if (IOHandler()) IOHandler()->SetPort(v);
}

void TIdTCPClientCustom::SetConnectTimeout(int v) {
    connectTimeout_ = v;
    if (IOHandler()) IOHandler()->SetConnectTimeout(v);
}

// With a transport installed the value is read from it, so a timeout set directly on the transport
// shows here.
int TIdTCPClientCustom::ReadTimeout() const { return IOHandler() ? IOHandler()->ReadTimeout() : readTimeout_; }

void TIdTCPClientCustom::SetReadTimeout(int v) {
    readTimeout_ = v;
    if (IOHandler()) IOHandler()->SetReadTimeout(v);
}

void TIdTCPClientCustom::OpenConnection() {
    if (IsConnected()) throw EIdAlreadyConnected("Already connected.");
    if (host_.empty()) throw EIdHostRequired("No host to connect to: set Host to the server's name or address.");
    if (port_ == 0) throw EIdPortRequired("No port to connect to: set Port to the server's TCP port (1 to 65535).");
    if (!IOHandler()) InstallOwnedIOHandler(std::make_unique<TIdIOHandler>(this));
    TIdIOHandler& io = *IOHandler();
    SetTimedOut(false);
    try {
        io.SetPort(port_);
        io.SetHost(host_);
        io.SetConnectTimeout(connectTimeout_);
        io.SetReadTimeout(readTimeout_);
        io.SetBoundIP(boundIP_);
        io.SetBoundPort(boundPort_);
        io.SetIPVersion(ipVersion_);
        io.Open();
        DoStatus(TIdStatus::hsConnected);
        if (OnConnected) OnConnected(this);
    } catch (...) {
        io.Close();
        if (OwnsIOHandler()) ReleaseIOHandler();
        throw;
    }
}
