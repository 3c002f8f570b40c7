#pragma once
// Base64 of RFC 2045 section 6.8 / RFC 4648 section 4: the standard alphabet
// and "=" as fill. Never inserts line breaks; callers split the input
// (57 bytes give one 76-character line; see EncodeLinesTo).
#include "coders/TIdEncoder3to4.h"

class TIdEncoderMIME : public TIdEncoder3to4 {
public:
    explicit TIdEncoderMIME(TIdBaseComponent* owner = nullptr);

    static constexpr const char* kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
};
