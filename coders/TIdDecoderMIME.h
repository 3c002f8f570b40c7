#pragma once
// Base64 decoding (RFC 4648 alphabet, "=" as fill); used for SASL challenges.
#include "coders/TIdDecoder4to3.h"

class TIdDecoderMIME : public TIdDecoder4to3 {
public:
    explicit TIdDecoderMIME(TIdBaseComponent* owner = nullptr);
};
