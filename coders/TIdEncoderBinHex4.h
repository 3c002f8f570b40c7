#pragma once
// BinHex 4.0 (RFC 1741 appendix A): a file name and a data fork packed into
// the BinHex header, run-length encoded with the 0x90 marker, protected by
// CRC-16 (polynomial 0x1021, start 0, as the format defines it) and written
// with its 64-character alphabet. Output: the line
// "(This file must be converted with BinHex 4.0)", then ":" + encoded text +
// ":" in lines of 64 characters (the opening ":" counts in the first line),
// every line ended by CR LF. The header carries type and creator as four zero
// bytes each ("unknown"), Finder flags 0 and an empty resource fork.
#include <cstdint>
#include <string>
#include <string_view>

#include "coders/TIdEncoder.h"

class TIdEncoderBinHex4 : public TIdEncoder {
public:
    explicit TIdEncoderBinHex4(TIdBaseComponent* owner = nullptr) : TIdEncoder(owner) {}

    // Encodes the whole source (from position 0 to its size) into the
    // destination as it reads it, in bounded chunks, so a large file is never
    // held whole. fileName goes into the header: at most 63 bytes are kept; an
    // empty name becomes "untitled". Throws ERangeError (before writing) for a
    // source of 4 GiB or more, EReadError when the source ends early; write
    // errors of the destination propagate.
    void EncodeFile(TStream& source, TStream& destination, std::string_view fileName);

    // TIdEncoder: min(maxBytes, bytes left) bytes from the source's position as
    // one complete BinHex text, with FileName() in the header.
    std::string EncodeStreamBytes(TStream& source, std::int32_t maxBytes) override;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string name) { fileName_ = std::move(name); }

    // The format's CRC-16 over n bytes, continuing from crc.
    static std::uint16_t Crc(const void* data, std::size_t n, std::uint16_t crc = 0);

    static constexpr const char* kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    static constexpr const char* kCommentLine = "(This file must be converted with BinHex 4.0)";

private:
    void Encode(TStream& source, std::uint64_t length, TStream& destination, std::string_view fileName);
    std::string fileName_;
};
