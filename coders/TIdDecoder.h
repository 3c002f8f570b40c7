#pragma once
// Base of the text-to-bytes decoders.
#include <string>
#include <string_view>

#include "platform/TIdBaseComponent.h"

class TIdDecoder : public TIdBaseComponent {
public:
    explicit TIdDecoder(TIdBaseComponent* owner = nullptr) : TIdBaseComponent(owner) {}
    // Decodes a whole text into bytes.
    virtual std::string DecodeText(std::string_view text) = 0;
};
