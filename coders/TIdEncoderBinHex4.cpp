/*
 * Writes BinHex 4.0 text in one pass. Encode builds the header with its CRC, streams the data fork
 * through the CRC and HqxWriter in chunks of up to 64 KiB, and ends with the two fork CRCs.
 * HqxWriter chains run-length packing, an accumulator turning three bytes into four characters,
 * wrapping at 64 columns and a 64 KiB output buffer. Begin, then any Put calls, then Finish must
 * come in that order, because Finish writes the last run, the partial group and the buffer.
 */
#include "coders/TIdEncoderBinHex4.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/Exception.h"
#include "platform/TMemoryStream.h"

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is byte i shifted MSB-first through eight steps of polynomial 0x1021.
        unsigned crc = i << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = static_cast<std::uint16_t>(crc & 0xFFFF);
    }
    return t;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

constexpr unsigned char kRunMarker = 0x90;
constexpr std::size_t kLineLength = 64;

// The stages after the CRC: run-length encoding, the 6-bit alphabet, lines of
// 64 characters with CR LF, and a bounded output buffer flushed to the
// destination.
class HqxWriter {
public:
    explicit HqxWriter(TStream& destination) : dst_(destination) { out_.reserve(kOutCap + 8); }

    void Begin() {
        out_.append(TIdEncoderBinHex4::kCommentLine);
        out_.append("\r\n");
        // The opening ':' goes through Char, so it counts toward the first line's 64 columns.
        Char(':');
    }

    void Put(const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            // A run grows only on the same byte, below 255 so its count fits in one byte, and
            // never on the marker. Each marker byte therefore flushes as its own run.
            if (run_ > 0 && c == last_ && run_ < 255 && c != kRunMarker) {
                ++run_;
                continue;
            }
            FlushRun();
            last_ = c;
            run_ = 1;
        }
    }

    void Finish() {
        FlushRun();
        // A final partial group writes only the characters it needs.
        if (accBytes_ == 1) {
            Char(kAlpha[(acc_ >> 2) & 63]);
            Char(kAlpha[(acc_ << 4) & 63]);
        } else if (accBytes_ == 2) {
            Char(kAlpha[(acc_ >> 10) & 63]);
            Char(kAlpha[(acc_ >> 4) & 63]);
            Char(kAlpha[(acc_ << 2) & 63]);
        }
        accBytes_ = 0;
        Char(':');
        out_.append("\r\n");
        Flush();
    }

private:
    static constexpr std::size_t kOutCap = 1 << 16;
    static constexpr const char* kAlpha = TIdEncoderBinHex4::kAlphabet;

    void FlushRun() {
        if (run_ == 0) return;
        if (last_ == kRunMarker) {
            // A literal marker byte is written as 0x90 0x00 (runs of it are not packed).
            Byte(kRunMarker);
            Byte(0);
        } else if (run_ >= 3) {
            Byte(last_);
            Byte(kRunMarker);
            Byte(static_cast<unsigned char>(run_));
        } else {
            for (unsigned i = 0; i < run_; ++i) Byte(last_);
        }
        run_ = 0;
    }

    void Byte(unsigned char b) {
        acc_ = (acc_ << 8) | b;
        if (++accBytes_ == 3) {
            Char(kAlpha[(acc_ >> 18) & 63]);
            Char(kAlpha[(acc_ >> 12) & 63]);
            Char(kAlpha[(acc_ >> 6) & 63]);
            Char(kAlpha[acc_ & 63]);
            acc_ = 0;
            accBytes_ = 0;
        }
    }

    void Char(char c) {
        // The line break is written only when a further character arrives, and the buffer is
        // checked for flushing only at these breaks.
        if (col_ == kLineLength) {
            out_.append("\r\n");
            col_ = 0;
            if (out_.size() >= kOutCap) Flush();
        }
        out_.push_back(c);
        ++col_;
    }

    void Flush() {
        if (!out_.empty()) dst_.WriteBuffer(out_.data(), out_.size());
        out_.clear();
    }

    TStream& dst_;
    std::string out_;
    unsigned char last_ = 0;
    unsigned run_ = 0;
    std::uint32_t acc_ = 0;
    int accBytes_ = 0;
    std::size_t col_ = 0;
};

void PutBigEndian(std::vector<unsigned char>& v, std::uint64_t value, int bytes) {
    // Most significant byte first.
    for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint16_t TIdEncoderBinHex4::Crc(const void* data, std::size_t n, std::uint16_t crc) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

void TIdEncoderBinHex4::Encode(TStream& source, std::uint64_t length, TStream& destination, std::string_view fileName) {
    // The header's data fork length field has only 4 bytes.
    if (length > 0xFFFFFFFFull) throw ERangeError("File too large for BinHex 4.0");
    std::string name(fileName.substr(0, 63));
    if (name.empty()) name = "untitled";

    std::vector<unsigned char> header;
    // The header starts with the name's length byte, so the name is cut to 63 bytes above.
    header.push_back(static_cast<unsigned char>(name.size()));
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(0);              // version
    PutBigEndian(header, 0, 4);       // type: unknown
    PutBigEndian(header, 0, 4);       // creator: unknown
    PutBigEndian(header, 0, 2);       // Finder flags
    PutBigEndian(header, length, 4);  // data fork length
    PutBigEndian(header, 0, 4);       // resource fork length
    // The header CRC covers everything from the length byte through the resource fork length.
    PutBigEndian(header, Crc(header.data(), header.size()), 2);

    HqxWriter w(destination);
    w.Begin();
    w.Put(header.data(), header.size());

    // At most 64 KiB; for length 0 the buffer is empty and the loop is skipped.
    std::vector<unsigned char> buf(std::min<std::uint64_t>(length, 1 << 16));
    std::uint16_t crc = 0;
    std::uint64_t left = length;
    while (left > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        source.ReadBuffer(buf.data(), take);
        // The CRC runs over the raw data, before run-length packing.
        crc = Crc(buf.data(), take, crc);
        w.Put(buf.data(), take);
        left -= take;
    }
    std::vector<unsigned char> tail;
    PutBigEndian(tail, crc, 2);  // data fork CRC
    // The CRC of no bytes from start 0 is 0.
    PutBigEndian(tail, 0, 2);    // CRC of the empty resource fork
    w.Put(tail.data(), tail.size());
    w.Finish();
}

void TIdEncoderBinHex4::EncodeFile(TStream& source, TStream& destination, std::string_view fileName) {
    // Always rewinds, whatever the caller's position.
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    Encode(source, size > 0 ? static_cast<std::uint64_t>(size) : 0, destination, fileName);
}

std::string TIdEncoderBinHex4::EncodeStreamBytes(TStream& source, std::int32_t maxBytes) {
    const std::int64_t left = source.Size() - source.Position();
    // Clamped at 0 when maxBytes is negative or the source is past its end.
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(maxBytes, left));
    TMemoryStream out;
    Encode(source, static_cast<std::uint64_t>(n), out, fileName_);
    return std::move(out.Data());
}
