#pragma once
// One entry of the message encoder registry: the encoder class it stands for.
#include "writer/encoders/TIdMessageEncoder.h"

class TIdMessageEncoderInfo {
public:
    virtual ~TIdMessageEncoderInfo() = default;
    TIdMessageEncoderInfo(const TIdMessageEncoderInfo&) = delete;
    TIdMessageEncoderInfo& operator=(const TIdMessageEncoderInfo&) = delete;

    TIdMessageEncoderClass EncoderClass() const { return encoderClass_; }
    // A new encoder of the entry's class.
    std::unique_ptr<TIdMessageEncoder> CreateEncoder(TIdBaseComponent* owner = nullptr) const {
        return encoderClass_(owner);
    }

protected:
    TIdMessageEncoderInfo() = default;
    void SetEncoderClass(TIdMessageEncoderClass c) { encoderClass_ = c; }

private:
    TIdMessageEncoderClass encoderClass_ = nullptr;
};
