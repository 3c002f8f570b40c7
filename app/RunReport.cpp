/*
 * Collects what happened during one send and renders it as a single JSON document. Observe hooks
 * the SMTP client's recipient and data reply callbacks, so each reply is stored as it arrives. The
 * caller adds phase marks, byte counts, the failure and the end reason through setters. Json reads
 * all of this state at the moment it is called and fills unfinished timings from the current
 * clock. Write hands that text to OutputFile and reports OutputFile's reason when writing or
 * committing fails.
 */
#include "app/RunReport.h"

#include <cstdio>

#include "app/oauth/OAuthErrors.h"
#include "coders/HeaderEncoding.h"
#include "message/TIdMessage.h"
#include "platform/Interruption.h"
#include "platform/OutputFile.h"
#include "platform/TlsChannel.h"
#include "platform/TransportErrors.h"
#include "smtp/TIdSMTP.h"
#include "smtp/connection/ConnectionErrors.h"
#include "smtp/connection/ReplyErrors.h"
#include "smtp/connection/TIdReplySMTP.h"

namespace program {

namespace {

// Appends each address with the list's name, keeping the list's order.
void AddList(std::vector<std::pair<std::string, std::string>>& out, TIdEMailAddressList& list, const char* name) {
    for (int i = 0; i < list.Count(); ++i) out.emplace_back(list[i].Address(), name);
}

// Line ends dropped at the end, CR LF and lone CR made LF inside.
std::string OneText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // A CR followed by LF is skipped so that only the LF is kept, and a lone CR becomes
            // LF, e.g. "a\r\nb\rc\r\n" -> "a\nb\nc" once trailing LFs are dropped.
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string Millis(std::chrono::steady_clock::duration d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::chrono::duration<double, std::milli>(d).count());
    return buffer;
}

}  // namespace

std::string JsonString(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    const bool utf8 = IsNonAsciiUtf8(bytes);
    std::string out = "\"";
    for (char c : bytes) {
        const auto x = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (x < 0x20 || x == 0x7F || (x >= 0x80 && !utf8)) {
            out += "\\u00";
            out += kHex[x >> 4];
            out += kHex[x & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

RunReport::RunReport(std::string path) : path_(std::move(path)), start_(Clock::now()) {}

// The two handlers are assigned, replacing any set before. They capture this, so the report must
// outlive the client's use of them.
void RunReport::Observe(TIdSMTP& smtp, TIdMessage& message, bool dryRun) {
    dryRun_ = dryRun;
    SetServer(smtp.Host(), smtp.Port());
    ExpectRecipients(message);
    smtp.OnRecipientReply = [this](const std::string& address, const TIdReplySMTP& reply) {
        RecipientReply(address, reply);
    };
    smtp.OnDataReply = [this](const std::string&, const TIdReplySMTP& reply) { DataReply(reply); };
}

void RunReport::ExpectRecipients(TIdMessage& message) {
    std::vector<std::pair<std::string, std::string>> all;
    AddList(all, message.Recipients(), "to");
    AddList(all, message.CCList(), "cc");
    AddList(all, message.BccList(), "bcc");
    // Clearing the list and resetting answered_ makes a second call start over instead of
    // appending.
    recipients_.clear();
    for (auto& [address, list] : all) recipients_.push_back({address, list, std::nullopt});
    answered_ = 0;
}

// The reply's text lines are joined with LF. The enhanced code stays empty when the reply has
// none, which Json prints as null.
RunReport::Reply RunReport::From(const TIdReplySMTP& reply) {
    Reply r;
    r.code = reply.CodeNumber();
    if (reply.EnhancedCode().Available()) r.enhanced = reply.EnhancedCode().ReplyAsStr();
    for (int i = 0; i < reply.Text().Count(); ++i) {
        if (i > 0) r.text += "\n";
        r.text += reply.Text()[i];
    }
    return r;
}

void RunReport::RecipientReply(const std::string& address, const TIdReplySMTP& reply) {
    // Replies come in the order the recipients were announced.
    if (answered_ < recipients_.size() && recipients_[answered_].address == address) {
        // Only the next expected recipient can match, so answered_ moves one step per reply. A
        // reply for another address, or past the end of the list, is appended with the list
        // "unknown" and leaves answered_ where it is.
        recipients_[answered_++].reply = From(reply);
        return;
    }
    recipients_.push_back({address, "unknown", From(reply)});
}

void RunReport::DataReply(const TIdReplySMTP& reply) { dataReply_ = From(reply); }

// Normalised by OneText, so the "error" value has LF breaks and no trailing line end; an empty
// result prints as null.
void RunReport::SetError(std::string text) { error_ = OneText(text); }

// The rethrown exception is classified by the first clause that catches it. Reply errors keep the
// code and text, plus the enhanced code for SMTP replies, and are temporary only for 4xx. Lost
// connections, time-outs, socket errors, interruptions and token transport errors are temporary.
// TLS errors and any other exception are permanent with no reply.
void RunReport::SetFailure(std::exception_ptr error) {
    Failure f;
    try {
        std::rethrow_exception(error);
    } catch (const EIdSMTPReplyError& e) {
        Reply r;
        r.code = e.ReplyNumber();
        if (e.ReplyEnhancedCode().Available()) r.enhanced = e.ReplyEnhancedCode().ReplyAsStr();
        r.text = OneText(e.Message());
        // E.g. 451 is temporary and 550 permanent; codes outside 400..499 count as permanent.
        f.temporary = r.code >= 400 && r.code < 500;
        f.reply = r;
    } catch (const EIdReplyRFCError& e) {
        Reply r;
        r.code = e.ReplyNumber();
        r.text = OneText(e.Message());
        f.temporary = r.code >= 400 && r.code < 500;
        f.reply = r;
    } catch (const EIdTLSHandshakeError&) {
        // A certificate or protocol the client refuses: trying again
        // changes nothing.
    } catch (const EIdTLSClientException&) {
    } catch (const EIdConnClosedGracefully&) {
        f.temporary = true;
    } catch (const EIdConnectTimeout&) {
        f.temporary = true;
    } catch (const EIdReadTimeout&) {
        f.temporary = true;
    } catch (const EIdWriteTimeout&) {
        f.temporary = true;
    } catch (const EIdClosedSocket&) {
        f.temporary = true;
    } catch (const EIdNotConnected&) {
        f.temporary = true;
    } catch (const EIdSocketError&) {
        // Refused, reset or unreachable, or a name the resolver could not
        // look up now.
        f.temporary = true;
    } catch (const EInterrupted&) {
        f.temporary = true;
    } catch (const EOAuthTlsError&) {
        // The token endpoint's certificate: as for the mail server's.
    } catch (const EOAuthTransportError&) {
        // The token endpoint out of reach, slow or failing (a 500).
        f.temporary = true;
    } catch (...) {
    }
    // Reached for every caught exception, even an unrecognised one, so a failure object is always
    // printed after this call.
    failure_ = f;
}

// Replaces any earlier failure, dropping its reply.
void RunReport::SetFailure(bool temporary) {
    Failure f;
    f.temporary = temporary;
    failure_ = f;
}

void RunReport::SetEnded(std::string ended, bool interrupted) {
    ended_ = std::move(ended);
    interrupted_ = interrupted;
}

void RunReport::SetServer(const std::string& host, int port) {
    host_ = host;
    port_ = port;
}

// The text is assembled by hand in a fixed key order. Strings go through JsonString, while
// tlsFacts_ is inserted as it stands and so must already be JSON.
std::string RunReport::Json(int exitStatus) const {
    auto reply = [](const Reply& r) {
        return "{\"code\": " + std::to_string(r.code) +
               ", \"enhanced_code\": " + (r.enhanced.empty() ? std::string("null") : JsonString(r.enhanced)) +
               ", \"text\": " + JsonString(r.text) + "}";
    };
    std::string j = "{\n";
    j += "  \"exit_status\": " + std::to_string(exitStatus) + ",\n";
    j += "  \"ended\": " + JsonString(ended_) + ",\n";
    j += "  \"interrupted\": " + std::string(interrupted_ ? "true" : "false") + ",\n";
    j += "  \"dry_run\": " + std::string(dryRun_ ? "true" : "false") + ",\n";
    j += "  \"server\": {\"host\": " + JsonString(host_) + ", \"port\": " + std::to_string(port_) + "},\n";
    j += "  \"recipients\": [";
    for (std::size_t i = 0; i < recipients_.size(); ++i) {
        const Recipient& r = recipients_[i];
        j += i == 0 ? "\n" : ",\n";
        j += "    {\"address\": " + JsonString(r.address) + ", \"list\": " + JsonString(r.list);
        if (r.reply) {
            // Only 250 and 251 count as accepted. A recipient that got no reply is not accepted
            // and has reply null.
            const bool accepted = r.reply->code == 250 || r.reply->code == 251;
            j += ", \"accepted\": " + std::string(accepted ? "true" : "false") + ", \"reply\": " + reply(*r.reply);
        } else {
            j += ", \"accepted\": false, \"reply\": null";
        }
        j += "}";
    }
    // An empty list prints as "[]" on one line; otherwise each entry gets its own line and the
    // bracket closes on a new line.
    j += recipients_.empty() ? "],\n" : "\n  ],\n";
    j += "  \"data_reply\": " + (dataReply_ ? reply(*dataReply_) : std::string("null")) + ",\n";
    j += "  \"message_size\": " + std::to_string(messageSize_) + ",\n";
    // A phase that never began takes no time; one that never ended runs to now.
    const Clock::time_point now = Clock::now();
    // Connect runs from ConnectStarted to DeliverStarted, or to now. E.g. with a connect mark at 0
    // ms, no deliver mark and Json called at 300 ms, connect is 300.000 and transaction 0.000;
    // without a connect mark connect is zero.
    const Clock::time_point connected = deliverStart_.value_or(now);
    const Clock::duration connect = connectStart_ ? connected - *connectStart_ : Clock::duration::zero();
    const Clock::duration transaction =
        deliverStart_ ? deliverEnd_.value_or(now) - *deliverStart_ : Clock::duration::zero();
    j += "  \"timings_ms\": {\"connect\": " + Millis(connect) + ", \"transaction\": " + Millis(transaction) +
         ", \"total\": " + Millis(now - start_) + "},\n";
    j += "  \"tls\": " + (tlsFacts_.empty() ? std::string("null") : tlsFacts_) + ",\n";
    if (failure_) {
        j += "  \"failure\": {\"temporary\": " + std::string(failure_->temporary ? "true" : "false") +
             ", \"reply\": " + (failure_->reply ? reply(*failure_->reply) : std::string("null")) + "},\n";
    } else {
        j += "  \"failure\": null,\n";
    }
    // The last key, so it has no trailing comma.
    j += "  \"error\": " + (error_.empty() ? std::string("null") : JsonString(error_)) + "\n";
    j += "}\n";
    return j;
}

// Json is rendered here, so the timings reflect the moment of writing. reason is set only when
// false is returned.
bool RunReport::Write(int exitStatus, std::string& reason) const {
    OutputFile file(path_);
    const std::string json = Json(exitStatus);
    if (!file.Write(json.data(), json.size()) || !file.Commit()) {
        reason = file.Reason();
        return false;
    }
    return true;
}

// Hands the path to OutputFile::RemoveStale.
void RunReport::RemoveStale() const { OutputFile::RemoveStale(path_); }

}  // namespace program
