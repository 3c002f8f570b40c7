#pragma once
// The table-driven 3-to-4 encoding shared by base64, UU and XX: every three
// input bytes become four characters of a 64-character alphabet; a short
// final group is completed with FillChar. Only subclasses, which install an
// alphabet, are created.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "coders/TIdEncoder.h"

class TIdEncoder3to4 : public TIdEncoder {
public:
    // The alphabet: character i is the digit for the 6-bit value i.
    const std::string& CodingTable() const { return codingTable_; }
    // Written in place of the digits that a short final group lacks.
    char FillChar() const { return fillChar_; }
    void SetFillChar(char c) { fillChar_ = c; }

    // Encodes min(maxBytes, bytes left) bytes from the source's position into
    // 4 * ceil(n / 3) characters; "" when nothing is left or maxBytes <= 0.
    std::string EncodeStreamBytes(TStream& source, std::int32_t maxBytes) override;

    // The 3-to-4 core on a whole byte array (empty input gives "").
    std::string EncodeGroups(std::string_view input) const;

    // --- Bulk entry points for large transfers (no allocation inside) ---

    // Characters that n input bytes encode to: 4 * ceil(n / 3).
    static constexpr std::size_t EncodedLength(std::size_t n) { return 4 * ((n + 2) / 3); }
    // Encodes n bytes into out, which must hold EncodedLength(n) characters;
    // returns the number written. Same output as EncodeGroups.
    std::size_t EncodeGroupsTo(const void* in, std::size_t n, char* out) const;

    // Size of the output of EncodeLinesTo.
    static constexpr std::size_t LinesOutputSize(std::size_t n, std::size_t bytesPerLine) {
        return (n / bytesPerLine) * (EncodedLength(bytesPerLine) + 2) +
               (n % bytesPerLine ? EncodedLength(n % bytesPerLine) + 2 : 0);
    }
    // Encodes n bytes as lines of bytesPerLine input bytes (the last one
    // shorter), each followed by CR LF, into out (LinesOutputSize(n, ...)
    // characters); returns the number written. With bytesPerLine 57 this is
    // the base64 body layout of RFC 2045 (76 characters per line), identical
    // to calling EncodeStreamBytes with a limit of 57 per line. Base64 lines
    // never begin with ".", so they need no dot-stuffing.
    std::size_t EncodeLinesTo(const void* in, std::size_t n, std::size_t bytesPerLine, char* out) const;

protected:
    // The line loop shared by EncodeLinesTo and the UU/XX length lines: each
    // line of up to bytesPerLine bytes is encoded and ended by CR LF; with a
    // length table, the line starts with lengthTable[bytes in the line].
    std::size_t EncodeLines(const void* in, std::size_t n, std::size_t bytesPerLine, char* out,
                            const char* lengthTable) const;
    explicit TIdEncoder3to4(TIdBaseComponent* owner = nullptr);
    // Installs a 64-character alphabet (throws ERangeError for another length).
    void SetCodingTable(std::string_view table);

    // Reads n bytes from the source's position in bounded chunks and writes
    // their encoding to out (EncodedLength(n) characters). Throws EReadError
    // when the source ends early.
    void ReadAndEncode(TStream& source, std::size_t n, char* out) const;
    // Bytes that EncodeStreamBytes would take: min(maxBytes, size - position), >= 0.
    static std::size_t BytesToTake(TStream& source, std::int32_t maxBytes);

private:
    struct PairTable;
    static std::shared_ptr<const PairTable> SharedPairTable(const std::string& alphabet);
    std::string codingTable_;
    char fillChar_ = '\0';
    // 4096 entries: the two characters of every 12-bit value.
    std::shared_ptr<const PairTable> pairs_;
};
