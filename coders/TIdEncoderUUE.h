#pragma once
// UU encoding of one data line: the alphabet is "`" for 0 and the characters
// 33 ("!") to 95 ("_") for 1 to 63; FillChar is "`".
#include "coders/TIdEncoder00E.h"

class TIdEncoderUUE : public TIdEncoder00E {
public:
    explicit TIdEncoderUUE(TIdBaseComponent* owner = nullptr);

    static constexpr const char* kUUAlphabet = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
};
