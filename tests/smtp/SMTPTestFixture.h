#pragma once
// The SMTP client over a peer held in memory, for the client's own tests:
// the SMTPTest fixture (a client with a safety-net read time-out and its
// status texts kept), the hello lines it sends and base64 of a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coders/TIdEncoderMIME.h"
#include "smtp/TIdSMTP.h"
#include "support/MemoryPeer.h"

namespace smtptest {

inline std::string B64(const std::string& s) {
    TIdEncoderMIME e;
    return e.EncodeText(s);
}

inline const std::string kHelo = "HELO " + TIdSMTPBase::LocalHostName();
inline const std::string kEhlo = "EHLO " + TIdSMTPBase::LocalHostName();

class SMTPTest : public ::testing::Test {
protected:
    SMTPTest() {
        // A safety net: a dialogue that goes wrong fails the test instead
        // of waiting for ever.
        smtp.SetReadTimeout(5000);
        smtp.OnStatus = [this](TIdBaseComponent*, TIdStatus, const std::string& text) { status.push_back(text); };
    }
    // Puts the transport over the peer beneath the client.
    void Attach() {
        smtp.SetIOHandler(&io);
        smtp.SetHost("127.0.0.1");
    }
    void Open() {
        Attach();
        smtp.OpenConnection();
    }
    MemoryPeer server;
    MemoryIOHandler io{server};
    TIdSMTP smtp;
    std::vector<std::string> status;
};

}  // namespace smtptest
