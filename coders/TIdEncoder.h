#pragma once
// Base of the byte-to-text encoders: bytes in, encoded characters out; an
// encoder knows nothing of lines, line ends or headers.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/TIdBaseComponent.h"
#include "platform/TStream.h"

class TIdEncoder : public TIdBaseComponent {
public:
    explicit TIdEncoder(TIdBaseComponent* owner = nullptr) : TIdBaseComponent(owner) {}

    // Encodes at most maxBytes bytes from the source's position and leaves the
    // source after the bytes read. Read errors of the source propagate.
    virtual std::string EncodeStreamBytes(TStream& source, std::int32_t maxBytes) = 0;

    // Encodes a whole byte string (through a memory stream, no byte limit).
    std::string EncodeText(std::string_view text);
};
