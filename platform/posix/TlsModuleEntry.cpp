// The entries of the TLS module (korvex-tls.so): the symbols the program
// looks up after loading it. Everything else in the module stays hidden.
// Plain pointers cross the boundary: the module owns `inner` from the call
// on (also when it throws), the caller owns the channel returned.
#include "platform/TlsChannel.h"

extern "C" __attribute__((visibility("default"))) Channel* KorvexStartTlsClient(Channel* inner,
                                                                                const TlsOptions* options,
                                                                                TlsInfo* info) {
    return StartTlsClient(std::unique_ptr<Channel>(inner), *options, *info).release();
}

// The engine's name and version, in a buffer that lives as long as the module.
extern "C" __attribute__((visibility("default"))) const char* KorvexTlsEngineVersion() {
    static const std::string version = TlsEngineVersion();
    return version.c_str();
}
