// The entry of the TLS module (korvex-tls.so): the one symbol the program
// looks up after loading it. Everything else in the module stays hidden.
#include "platform/TlsChannel.h"

extern "C" __attribute__((visibility("default"))) std::unique_ptr<Channel> KorvexStartTlsClient(
    std::unique_ptr<Channel> inner, const TlsOptions& options, TlsInfo& info) {
    return StartTlsClient(std::move(inner), options, info);
}
