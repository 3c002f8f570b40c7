#pragma once
// Reading a content stream in large slices for the message encoders.
#include <cstddef>

#include "platform/TStream.h"

namespace streamslices {

// Slice sizes: whole base64 lines (57 bytes) and whole UU/XX lines (45
// bytes), about 170 KiB each, so the line layout is the same as line-by-line
// encoding while a large attachment costs few reads and writes. The encoded
// lines of one slice (about 234 KiB) fit the mail-data filter's send buffer.
constexpr std::size_t kBase64Slice = 57 * 3072;
constexpr std::size_t kUUSlice = 45 * 3800;

// Reads until `count` bytes are in `buffer` or the stream ends; returns the
// number read. A stream that returns short reads still fills whole slices.
std::size_t ReadUpTo(TStream& stream, char* buffer, std::size_t count);

}  // namespace streamslices
