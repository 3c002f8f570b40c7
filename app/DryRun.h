#pragma once
// The dry run: the real SMTP client sends to a peer held in memory that
// accepts everything, so what it records is byte for byte what a server
// would receive, and nothing leaves the machine.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/TIdIOHandler.h"

namespace program {

// What the in-memory peer saw of the last mail transaction.
struct DryRunRecord {
    std::vector<std::string> envelope;  // "MAIL FROM:<...>" and "RCPT TO:<...>" lines
    std::string data;                   // the bytes after 354, up to and with the final ".", CR LF
    bool complete = false;              // the final "." arrived
};

// A transport whose connection is the in-memory peer: greeting 220, 250 to
// HELO, EHLO (offering 8BITMIME) and every other command, 354 to DATA, 250
// to the final "." and 221 to QUIT.
class DryRunIOHandler : public TIdIOHandler {
public:
    DryRunIOHandler();
    const DryRunRecord& Record() const { return *record_; }

protected:
    std::unique_ptr<Channel> ConnectChannel() override;

private:
    std::shared_ptr<DryRunRecord> record_;
};

// The dry run's output: the envelope lines, each ended by CR LF, then the
// mail data exactly as sent.
std::string DryRunOutput(const DryRunRecord& record);
// Writes DryRunOutput to `out` when `path` is empty, else to the file at
// path (EFCreateError when it cannot be made); nothing when the
// transaction did not reach its final ".".
void WriteDryRun(const DryRunRecord& record, const std::string& path, std::ostream& out);

}  // namespace program
