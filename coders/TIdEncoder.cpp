/*
 * Encodes a whole byte string by wrapping a copy in a memory stream and passing the largest int32
 * value as the byte limit.
 */
#include "coders/TIdEncoder.h"

#include <limits>

#include "platform/TMemoryStream.h"

std::string TIdEncoder::EncodeText(std::string_view text) {
    TMemoryStream stream{std::string(text)};
    return EncodeStreamBytes(stream, std::numeric_limits<std::int32_t>::max());
}
