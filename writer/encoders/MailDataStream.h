#pragma once
// A stream whose bytes become the mail data of a message (the connection
// stream of the writer). Write passes bytes through the leading-dot and
// line-end rules; encoders whose lines are already mail data (base64, UU
// and XX data lines) can instead write them straight into the bytes that
// wait to be sent, with no scan and no extra copy.
#include <cstddef>

#include "platform/TStream.h"

class MailDataStream : public TStream {
public:
    // Room for up to size bytes of whole lines, valid until the next call
    // on the stream; nullptr when lines cannot be taken directly now (a line
    // is open), in which case Write is the way.
    virtual char* LinesRoom(std::size_t size) = 0;
    // Takes the first count bytes of that room as they are. The caller
    // guarantees whole lines, each ending in CR LF, with no other CR or LF
    // and none beginning with ".".
    virtual void CommitLines(std::size_t count) = 0;
};
