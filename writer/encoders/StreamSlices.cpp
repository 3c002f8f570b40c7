/*
 * Fills a buffer from a stream by repeating short reads until it is full or the stream returns 0.
 */
#include "writer/encoders/StreamSlices.h"

namespace streamslices {

std::size_t ReadUpTo(TStream& stream, char* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = stream.Read(buffer + got, count - got);
        // A zero read ends the stream, so the result may be less than count.
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace streamslices
