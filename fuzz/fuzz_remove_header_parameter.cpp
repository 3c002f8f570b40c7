// RemoveHeaderParameter accepts any value and name; without the name in the
// value the value comes back unchanged, and the result is never longer.
#include <string>

#include "coders/TextUtils.h"
#include "fuzz/FuzzSupport.h"
#include "platform/ByteString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::string name = in.Short(12);
    std::string value = in.Rest();
    std::string result = RemoveHeaderParameter(value, name);
    fuzz::Check(result.size() <= value.size(), "result longer than the value", result);
    if (!name.empty() && bytes::UpperCase(value).find(bytes::UpperCase(name)) == std::string::npos) {
        fuzz::Check(result == value, "value changed although it lacks the name", result);
    }
    return 0;
}
