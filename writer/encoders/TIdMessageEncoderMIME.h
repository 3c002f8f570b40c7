#pragma once
// Base64 body lines (RFC 2045 section 6.8): 57 source bytes per line of 76
// characters, the last line shorter; an empty source writes nothing.
#include "writer/encoders/TIdMessageEncoder.h"
#include "writer/encoders/TIdMessageEncoderInfo.h"

class TIdMessageEncoderMIME : public TIdMessageEncoder {
public:
    explicit TIdMessageEncoderMIME(TIdBaseComponent* owner = nullptr) : TIdMessageEncoder(owner) {}
    static std::unique_ptr<TIdMessageEncoder> Create(TIdBaseComponent* owner);

    // Rewinds source and encodes all of it. The content is read in large
    // slices (multiples of 57 bytes), so memory stays constant with its size.
    void EncodeToStream(TStream& source, TStream& destination) override;
};

// Registry entry "MIME".
class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfo {
public:
    TIdMessageEncoderInfoMIME() { SetEncoderClass(&TIdMessageEncoderMIME::Create); }
};
