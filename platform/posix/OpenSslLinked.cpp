// Linked into programs that want the OpenSSL engine in process rather than
// loaded from the module (the TLS tests, the TLS benchmark): registering it
// is the whole of this file, and StartTlsClient then uses it.
#include "platform/posix/OpenSslEngine.h"

namespace {
[[maybe_unused]] const bool registered = (RegisterTlsEngine(OpenSslTlsEngine()), true);
}  // namespace
