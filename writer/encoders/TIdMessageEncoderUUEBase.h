#pragma once
// UU and XX blocks: "begin <permission> <name>", data lines of at most 45
// bytes each, a line holding the fill character alone, and "end".
#include <memory>

#include "coders/TIdEncoder00E.h"
#include "writer/encoders/TIdMessageEncoder.h"

class TIdMessageEncoderUUEBase : public TIdMessageEncoder {
public:
    // The class of the line encoder: creates one with no owner.
    using LineEncoderFactory = std::unique_ptr<TIdEncoder00E> (*)();

    LineEncoderFactory LineEncoderClass() const { return lineEncoderClass_; }

    // Rewinds source and writes the whole block. Control bytes (below 32 and
    // 127) of Filename are left out of the "begin" line, so a file name
    // cannot break the block's framing or the message.
    void EncodeToStream(TStream& source, TStream& destination) override;

protected:
    // Only the UU and XX encoders are made: each sets its line encoder
    // class, without which there would be nothing to encode the lines with.
    explicit TIdMessageEncoderUUEBase(TIdBaseComponent* owner = nullptr) : TIdMessageEncoder(owner) {}
    void SetLineEncoderClass(LineEncoderFactory f) { lineEncoderClass_ = f; }

private:
    LineEncoderFactory lineEncoderClass_ = nullptr;
};
