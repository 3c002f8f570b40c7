#pragma once
// Base of the message encoders: each turns one whole content stream into
// the lines of a message body (base64, quoted-printable, UU or XX blocks)
// and writes them, CR LF ended, into a destination stream.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/TIdBaseComponent.h"
#include "platform/TStream.h"

class TIdMessageEncoder : public TIdBaseComponent {
public:
    explicit TIdMessageEncoder(TIdBaseComponent* owner = nullptr) : TIdBaseComponent(owner) {}

    // The file name of the "begin" line of UU and XX blocks; ignored by the others.
    const std::string& Filename() const { return filename_; }
    void SetFilename(std::string v) { filename_ = std::move(v); }
    // Written on the "begin" line as decimal text (660 by default, no octal).
    int PermissionCode() const { return permissionCode_; }
    void SetPermissionCode(int v) { permissionCode_ = v; }

    // Reads source and writes the framed encoding into destination. Read
    // and write errors propagate; what was written stays written.
    virtual void EncodeToStream(TStream& source, TStream& destination) = 0;

private:
    std::string filename_;
    int permissionCode_ = 660;
};

// The class reference a registry entry stands for: creates one encoder.
using TIdMessageEncoderClass = std::unique_ptr<TIdMessageEncoder> (*)(TIdBaseComponent* owner);
