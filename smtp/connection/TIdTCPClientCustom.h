#pragma once
// The client side of a connection: where to connect and how long to wait.
#include <string>

#include "smtp/connection/TIdTCPConnection.h"

class TIdTCPClientCustom : public TIdTCPConnection {
public:
    TIdTCPClientCustom();
    explicit TIdTCPClientCustom(TIdBaseComponent* owner);

    // Writing these also writes them into an existing transport.
    const std::string& Host() const { return host_; }
    void SetHost(std::string v);
    int Port() const { return port_; }
    void SetPort(int v);
    // Milliseconds; 0: the connect waits until the system gives up.
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int v);
    // Milliseconds per wait for data; -1 or 0: no limit. Reads the
    // transport's value when there is a transport.
    int ReadTimeout() const;
    void SetReadTimeout(int v);
    // Local address, local port and address family, handed to the transport.
    const std::string& BoundIP() const { return boundIP_; }
    void SetBoundIP(std::string v) { boundIP_ = std::move(v); }
    int BoundPort() const { return boundPort_; }
    void SetBoundPort(int v) { boundPort_ = v; }
    TIdIPVersion IPVersion() const { return ipVersion_; }
    void SetIPVersion(TIdIPVersion v) { ipVersion_ = v; }

    // Fired after the connection is open.
    TNotifyEvent OnConnected;

    // Opens the TCP connection and reports "Connected.". Throws
    // EIdAlreadyConnected, EIdHostRequired, EIdPortRequired and the
    // transport's errors; a failed open leaves no open transport (and frees
    // one this client created).
    virtual void OpenConnection();

private:
    std::string host_;
    int port_ = 0;
    int connectTimeout_ = 0;
    int readTimeout_ = -1;
    std::string boundIP_;
    int boundPort_ = 0;
    TIdIPVersion ipVersion_ = TIdIPVersion::Id_IPv4;
};
