/*
 * Gives SMTP clients their reply type, port pair and hello settings, plus the STARTTLS-offer check
 * and the local host name.
 */
#include "smtp/TIdSMTPBase.h"

#include "platform/SystemInfo.h"
#include "smtp/connection/TIdReplySMTP.h"

namespace {
// 25 is the plain port and 465 the implicit-TLS one.
void SetSMTPPorts(TIdExplicitTLSClient& c) {
    c.SetPlainPort(25);
    c.SetImplicitTLSPort(465);
}
}  // namespace

TIdSMTPBase::TIdSMTPBase() {
    RecreateLastReply();
    SetSMTPPorts(*this);
}

TIdSMTPBase::TIdSMTPBase(TIdBaseComponent* owner) : TIdMessageClient(owner) {
    RecreateLastReply();
    SetSMTPPorts(*this);
}

std::unique_ptr<TIdReply> TIdSMTPBase::ReplyType() const { return std::make_unique<TIdReplySMTP>(); }

void TIdSMTPBase::SetUseEhlo(bool value) { useEhlo_ = value; }

void TIdSMTPBase::SetPipeLine(bool value) {
    pipeLine_ = value;
    // The PIPELINING offer comes only in the EHLO reply, so pipelining turns EHLO on.
    if (value) useEhlo_ = true;
}

void TIdSMTPBase::Deliver(TIdMessage&) {}

bool TIdSMTPBase::OffersTLS() { return ServerCapabilities().IndexOf("STARTTLS") >= 0; }

std::string TIdSMTPBase::LocalHostName() {
    std::string name = sysinfo::HostName();
    // The name is cut before the emptiness check, so only an empty host name falls back to the
    // computer name.
    if (name.size() > 250) name.resize(250);
    if (name.empty()) name = sysinfo::ComputerName();
    return name;
}
