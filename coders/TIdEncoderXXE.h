#pragma once
// XX encoding of one data line: the alphabet
// "+-0123456789A..Za..z"; FillChar is "+".
#include "coders/TIdEncoder00E.h"

class TIdEncoderXXE : public TIdEncoder00E {
public:
    explicit TIdEncoderXXE(TIdBaseComponent* owner = nullptr);

    static constexpr const char* kXXAlphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
};
