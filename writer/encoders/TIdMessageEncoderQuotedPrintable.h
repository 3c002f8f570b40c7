#pragma once
// Quoted-printable body text (RFC 2045 section 6.7).
#include "writer/encoders/TIdMessageEncoder.h"
#include "writer/encoders/TIdMessageEncoderInfo.h"

class TIdMessageEncoderQuotedPrintable : public TIdMessageEncoder {
public:
    explicit TIdMessageEncoderQuotedPrintable(TIdBaseComponent* owner = nullptr) : TIdMessageEncoder(owner) {}
    static std::unique_ptr<TIdMessageEncoder> Create(TIdBaseComponent* owner);

    // Encodes from the source's current position to its end (not rewound);
    // the encoder builds its whole output before it is written. Throws
    // ERangeError, before writing anything, for more than 2147483647 bytes.
    void EncodeToStream(TStream& source, TStream& destination) override;
};

// Registry entry "QP".
class TIdMessageEncoderInfoQuotedPrintable : public TIdMessageEncoderInfo {
public:
    TIdMessageEncoderInfoQuotedPrintable() { SetEncoderClass(&TIdMessageEncoderQuotedPrintable::Create); }
};
