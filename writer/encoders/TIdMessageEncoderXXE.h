/*
 * Declares the XX encoder, which differs from its base only in its line encoder, and its registry
 * entry, which hands out Create as the factory.
 */
#pragma once
// XX blocks, with the line encoder TIdEncoderXXE.
#include "writer/encoders/TIdMessageEncoderInfo.h"
#include "writer/encoders/TIdMessageEncoderUUEBase.h"

class TIdMessageEncoderXXE : public TIdMessageEncoderUUEBase {
public:
    explicit TIdMessageEncoderXXE(TIdBaseComponent* owner = nullptr);
    static std::unique_ptr<TIdMessageEncoder> Create(TIdBaseComponent* owner);
};

// Registry entry "XXE".
class TIdMessageEncoderInfoXXE : public TIdMessageEncoderInfo {
public:
    TIdMessageEncoderInfoXXE() { SetEncoderClass(&TIdMessageEncoderXXE::Create); }
};
