/*
 * Quoted-printable encodes a stream from its current position to its end. It reads 64 KiB slices
 * and passes each to one QuotedPrintableStream, which appends encoded text. That text is written
 * out whenever it reaches 64 KiB; Finish adds the rest.
 */
#include "writer/encoders/TIdMessageEncoderQuotedPrintable.h"

#include <limits>
#include <memory>

#include "coders/TIdEncoderQuotedPrintable.h"
#include "coders/TextUtils.h"
#include "platform/Exception.h"

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderQuotedPrintable::Create(TIdBaseComponent* owner) {
    return std::make_unique<TIdMessageEncoderQuotedPrintable>(owner);
}

void TIdMessageEncoderQuotedPrintable::EncodeToStream(TStream& source, TStream& destination) {
    // Compares the stream's total size, not what is left after its position, and throws before
    // anything is read or written.
    if (source.Size() > std::numeric_limits<std::int32_t>::max()) throw ERangeError("Range check error");
    // In slices, so the encoding takes the same memory for any length.
    constexpr std::size_t kSlice = 64 * 1024;
    auto slice = std::make_unique_for_overwrite<char[]>(kSlice);
    QuotedPrintableStream encoder;
    std::string text;
    for (;;) {
        const std::size_t got = source.Read(slice.get(), kSlice);
        if (got == 0) break;
        encoder.Add(std::string_view(slice.get(), got), text);
        if (text.size() >= kSlice) {
            WriteTextToStream(destination, text);
            text.clear();
        }
    }
    // Finish follows the last Add; its output joins any text not yet written in one final write,
    // which also runs for an empty source.
    encoder.Finish(text);
    WriteTextToStream(destination, text);
}
