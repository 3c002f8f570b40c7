#pragma once
// /CHECK: the connection the settings describe, tried without sending
// anything: connect, TLS, the server's capabilities, the login, QUIT.
#include <string>
#include <vector>

#include "app/ConnectionSetup.h"
#include "app/TConsole.h"

class TIdSMTP;
class TStringList;

namespace program {

// The capabilities of an EHLO reply (its lines after the first) that a
// sender needs to know, one console line each: "SIZE: ..." (the limit in
// bytes, "offered without a limit" for SIZE or SIZE 0, RFC 1870),
// "AUTH: ..." (the mechanisms, RFC 4954), then "PIPELINING: yes|no",
// "8BITMIME: yes|no", "SMTPUTF8: yes|no".
std::vector<std::string> CapabilityLines(const TStringList& capabilities);

// Runs the check on a client that ConnectionSetup::Apply has prepared
// (host, port, TLS, login): connects with EHLO, runs STARTTLS when the
// settings ask for it, prints the TLS facts and CapabilityLines, logs in
// when a user is set, and ends with QUIT; no MAIL is sent. Returns kExitOk
// after "Check passed.", else kExitFailure after "Check failed at STEP:
// CLASS MESSAGE" and the advice that fits (ConnectionSetup::Explain); that
// line also goes to `failure` when given.
int RunServerCheck(TIdSMTP& smtp, ConnectionSetup& connection, TConsole& console, std::string* failure = nullptr);

}  // namespace program
