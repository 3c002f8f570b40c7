// The secret store tests on Windows use the Credential Manager of the user
// running them (under wine: the prefix's); their entries carry the process
// id and are removed by the tests.
#include <windows.h>

#include "platform/SecretStoreTestSetup.h"

void PrepareSecretStoreForTests() {}

long TestProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
