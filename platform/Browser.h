#pragma once
// Opening an address in the user's own browser (RFC 8252 prefers the
// system browser to one embedded in the program). One implementation per
// platform: xdg-open in a graphical session (POSIX), ShellExecuteW
// (Windows).
#include <string>

namespace browser {

// Asks the system to show url (an http or https address) in the default
// browser, without waiting for the browser. False when there is none to
// ask (no graphical session, no xdg-open) or the system refused; the
// caller has printed the address for the user anyway.
bool Open(const std::string& url);

}  // namespace browser
