#pragma once
// The application/x-www-form-urlencoded format, as OAuth uses it for token
// request bodies, authorization request queries, the redirect's query and
// the client's credentials in HTTP Basic (RFC 6749 Appendix B and 2.3.1).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace form {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Encodes every byte: ASCII letters, digits and "*-._" stay, a space becomes
// "+", every other byte (UTF-8 included) becomes "%XX" in upper-case hex.
std::string Encode(std::string_view value);
// "name=value&name=value", each side encoded, in the order given.
std::string EncodeFields(const Fields& fields);
// Splits at "&" and "=", turns "+" into a space and "%XX" into its byte.
// nullopt when a "%" is not followed by two hex digits.
std::optional<Fields> DecodeFields(std::string_view text);
// The value of the first field called name, nullopt when there is none.
std::optional<std::string> Find(const Fields& fields, std::string_view name);

}  // namespace form
