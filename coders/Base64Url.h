#pragma once
// Base64 with the URL and file name safe alphabet of RFC 4648 section 5
// ("-" and "_" for "+" and "/"), without "=" padding: the form of PKCE's
// verifier and challenge (RFC 7636 Appendix A) and of random state values.
#include <string>
#include <string_view>

namespace base64url {

// Encodes every byte; the result has no padding and no line breaks.
std::string Encode(std::string_view bytes);

}  // namespace base64url
