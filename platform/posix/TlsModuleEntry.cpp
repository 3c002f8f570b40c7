// The entry of the TLS module (korvex-tls.so): the one symbol the program
// looks up after loading it. Everything else in the module stays hidden.
#include "platform/posix/OpenSslEngine.h"

extern "C" __attribute__((visibility("default"))) const TlsEngine* KorvexTlsEngine() { return &OpenSslTlsEngine(); }
