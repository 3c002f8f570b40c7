#pragma once
// The dialogue a test peer plays: what it sends, what it expects the
// client to write, and when it closes. The same script is played by the
// peer held in memory (MemoryPeer) and the one on a loopback socket
// (ScriptedSmtpServer):
//
//   PeerScript script;
//   script.Greet("220 ready")
//       .Expect("HELO me").Reply("250 hello")
//       .Expect("QUIT").Reply("221 bye");
//   MemoryPeer peer(script);        // or: ScriptedSmtpServer server(script);
//
// Every line the client writes is checked against the Expect step whose
// turn it is. A line that differs fails the test at once (a non-fatal
// gtest failure naming the step, where it was written, the expected and
// the received line), and the peer resets the connection so that the
// client stops instead of waiting for a reply that will not come.
#include <cstddef>
#include <source_location>
#include <string>
#include <vector>

class PeerScript {
public:
    enum class Kind {
        Send,          // text as it is
        Expect,        // one client line, equal to text
        ExpectStart,   // one client line that starts with text
        ExpectData,    // the client's lines up to the "." line, whatever they hold
        Close,         // FIN once everything before it is sent
        SendAndClose,  // text and the FIN in one segment (on a socket)
        Reset,         // abortive close: unread data is lost
        Pause,         // count ms without reading (socket); in memory: no reply ever
        TakeTheRest,   // the end: whatever the client sends from here is taken unchecked
    };
    struct Step {
        Kind kind;
        std::string text;
        int count;
        std::source_location where;
    };

    PeerScript& Greet(std::string line) { return SendLine(std::move(line)); }
    PeerScript& Expect(std::string line, std::source_location where = std::source_location::current());
    // A line whose end the test learns only afterwards (SIZE=n); it checks
    // the whole line itself.
    PeerScript& ExpectStart(std::string prefix, std::source_location where = std::source_location::current());
    // One reply: line + CR LF (a multi-line reply holds its inner CR LFs).
    PeerScript& Reply(std::string line) { return SendLine(std::move(line)); }
    PeerScript& SendLine(std::string line) { return Send(line + "\r\n"); }
    PeerScript& Send(std::string bytes);
    // The mail data after an accepted DATA: every line up to and with ".".
    PeerScript& ExpectData(std::source_location where = std::source_location::current());
    PeerScript& Close();
    PeerScript& SendAndClose(std::string bytes);
    PeerScript& Reset();
    PeerScript& Pause(int ms);
    // Ends the script like a close does for Error(): what the client sends
    // after this (a message broken off in the middle, say) is taken without
    // a check, and the test looks at it itself.
    PeerScript& TakeTheRest();

    const std::vector<Step>& Steps() const { return steps_; }
    std::size_t Size() const { return steps_.size(); }
    bool Empty() const { return steps_.empty(); }

    // Whether a client line is the one the Expect or ExpectStart step at
    // index expects.
    bool Matches(std::size_t index, const std::string& received) const;
    // The text of a client line that differs from the Expect step at
    // index: "step 3 of 8 (DeliverTest.cpp:97): expected «RSET», the
    // client sent «QUIT»".
    std::string Mismatch(std::size_t index, const std::string& received) const;
    // "step 3 of 8 (DeliverTest.cpp:97) (expect «RSET»)": names a step in
    // a peer's error.
    std::string Describe(std::size_t index) const;
    // What a peer says of client bytes that came after the last step (the
    // first line of them); empty when there were none or the script ends by
    // closing the connection (whatever the client says then is its own
    // affair).
    std::string AfterTheEnd(const std::string& bytes) const;
    // "step 3 of 8 (DeliverTest.cpp:97)".
    std::string Place(std::size_t index) const;

private:
    std::vector<Step> steps_;
};

// Reports a mismatch as a gtest failure of the running test, at the step's
// place in the test (from any thread).
void ReportScriptMismatch(const char* peer, const PeerScript& script, std::size_t index, const std::string& text);
