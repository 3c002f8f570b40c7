#pragma once
// The dry run: the real SMTP client sends to a peer held in memory that
// accepts everything, so what it records is byte for byte what a server
// would receive, and nothing leaves the machine. The mail data is handed
// on as it arrives, never held whole.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/OutputFile.h"
#include "platform/TIdIOHandler.h"

namespace program {

// A transport whose connection is the in-memory peer: greeting 220, 250 to
// HELO, EHLO (offering SIZE and 8BITMIME) and every other command, 354 to
// DATA, 250 to the final "." and 221 to QUIT. The peer writes to `output`,
// when the client sends DATA, the envelope of the transaction: the MAIL
// FROM command and one RCPT TO command per recipient exactly as the client
// sent them, each with CR LF, then the mail data exactly as sent, in pieces,
// up to and with the final "." line.
class DryRunIOHandler : public TIdIOHandler {
public:
    using Output = std::function<void(std::string_view)>;

    explicit DryRunIOHandler(Output output);
    // True once the final "." has arrived.
    bool Complete() const { return state_->complete; }

    struct State {
        Output output;
        bool complete = false;
    };

private:
    std::shared_ptr<State> state_;
};

// Where a dry run's output goes: standard output (`path` empty) or a file
// (an OutputFile: written beside it and renamed into place once the data is
// complete, so a failed or interrupted run leaves no half-written file).
class DryRunOutput {
public:
    DryRunOutput(std::string path, std::ostream& out);
    ~DryRunOutput();
    DryRunOutput(const DryRunOutput&) = delete;
    DryRunOutput& operator=(const DryRunOutput&) = delete;

    // Appends bytes. Throws EWriteError "Cannot write the dry run to ...:
    // <reason>." when the file cannot be made or a write fails.
    void Write(std::string_view bytes);
    // Ends the output: flushes standard output, or puts the file in place;
    // throws EWriteError as Write does.
    void Commit();

private:
    static std::string StreamReason();
    [[noreturn]] void Fail(const std::string& reason);

    std::string path_;
    std::ostream& out_;
    std::unique_ptr<OutputFile> file_;
};

}  // namespace program
