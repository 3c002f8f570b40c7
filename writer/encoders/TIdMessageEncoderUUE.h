/*
 * Declares the UU encoder, which differs from its base only in its line encoder, and its registry
 * entry, which hands out Create as the factory.
 */
#pragma once
// UU blocks, with the line encoder TIdEncoderUUE.
#include "writer/encoders/TIdMessageEncoderInfo.h"
#include "writer/encoders/TIdMessageEncoderUUEBase.h"

class TIdMessageEncoderUUE : public TIdMessageEncoderUUEBase {
public:
    explicit TIdMessageEncoderUUE(TIdBaseComponent* owner = nullptr);
    static std::unique_ptr<TIdMessageEncoder> Create(TIdBaseComponent* owner);
};

// Registry entry "UUE".
class TIdMessageEncoderInfoUUE : public TIdMessageEncoderInfo {
public:
    TIdMessageEncoderInfoUUE() { SetEncoderClass(&TIdMessageEncoderUUE::Create); }
};
