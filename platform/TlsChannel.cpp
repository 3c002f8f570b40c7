// StartTlsClient: the portable half of every TLS session (options checked,
// failures worded) in front of the one engine the program uses.
#include "platform/TlsChannel.h"

#include "platform/TlsEngine.h"
#include "platform/TlsPolicy.h"
#include "platform/TransportErrors.h"

namespace {

// A function-local static keeps the registration across calls. It stays null until
// RegisterTlsEngine runs.
const TlsEngine*& Registered() {
    static const TlsEngine* engine = nullptr;
    return engine;
}

// A registered engine wins. Otherwise the platform engine is asked on each call. When there is
// none, BadOptions is thrown with EngineMissing and the platform's reason as detail.
const TlsEngine& Engine() {
    if (const TlsEngine* engine = Registered()) return *engine;
    std::string problem;
    if (const TlsEngine* engine = PlatformTlsEngine(problem)) return *engine;
    TlsFailureFacts facts;
    facts.setup = TlsSetupProblem::EngineMissing;
    facts.detail = problem;
    throw TlsHandshakeError(TlsFailure::BadOptions, facts);
}

}  // namespace

void RegisterTlsEngine(const TlsEngine& engine) { Registered() = &engine; }

std::unique_ptr<Channel> StartTlsClient(std::unique_ptr<Channel> inner, const TlsOptions& options, TlsInfo& info) {
    // info is cleared first, so it is empty after any throw that comes before the handshake.
    // Options are settled before the engine is looked up, so malformed options are refused even
    // when no engine exists.
    info = TlsInfo{};
    if (!inner) throw EIdClosedSocket("Socket is closed.");
    const TlsOptions settled = SettleTlsOptions(options);
    const TlsEngine& engine = Engine();
    if (inner->Pending() > 0) {
        inner->Close();
        throw TlsHandshakeError(TlsFailure::EarlyData, {});
    }
    TlsHandshakeResult result = engine.start(std::move(inner), settled, info);
    if (result.channel) return std::move(result.channel);
    // On failure, info gets the certificate the engine saw. Empty facts are filled from the
    // settled options, so the wording can name the server, pin or CA file.
    info = result.facts.certificate;
    if (result.facts.serverName.empty()) result.facts.serverName = settled.serverName;
    if (result.kind == TlsFailure::PinMismatch && result.facts.pin.empty()) result.facts.pin = settled.trust.value;
    if (result.facts.caFile.empty() && settled.trust.kind == TlsTrust::Kind::CaFile)
        result.facts.caFile = settled.trust.value;
    throw TlsHandshakeError(result.kind, result.facts);
}

// Uses the same lookup order as Engine, but returns "none (<reason>)" instead of throwing.
std::string TlsEngineDescription() {
    if (const TlsEngine* engine = Registered()) return engine->describe();
    std::string problem;
    if (const TlsEngine* engine = PlatformTlsEngine(problem)) return engine->describe();
    return "none (" + problem + ")";
}
