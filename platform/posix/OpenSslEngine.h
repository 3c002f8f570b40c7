#pragma once
// The OpenSSL engine (posix/OpenSslChannel.cpp). The program reaches it
// through the module korvex-tls.so (posix/TlsModuleEntry.cpp); a program
// that links it in registers it (posix/OpenSslLinked.cpp).
#include "platform/TlsEngine.h"

const TlsEngine& OpenSslTlsEngine();
