#include "writer/encoders/TIdMessageEncoderQuotedPrintable.h"

#include <limits>

#include "coders/TIdEncoderQuotedPrintable.h"
#include "coders/TextUtils.h"
#include "platform/Exception.h"

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderQuotedPrintable::Create(TIdBaseComponent* owner) {
    return std::make_unique<TIdMessageEncoderQuotedPrintable>(owner);
}

void TIdMessageEncoderQuotedPrintable::EncodeToStream(TStream& source, TStream& destination) {
    std::int64_t size = source.Size();
    if (size > std::numeric_limits<std::int32_t>::max()) throw ERangeError("Range check error");
    TIdEncoderQuotedPrintable encoder;
    std::string text = encoder.EncodeStreamBytes(source, static_cast<std::int32_t>(size));
    WriteTextToStream(destination, text);
}
