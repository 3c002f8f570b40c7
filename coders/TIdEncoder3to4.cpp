/*
 * Turns bytes into 6-bit digits through a per-alphabet table of 4096 two-character entries, so
 * each 12-bit half of a three-byte group costs one lookup. SetCodingTable stores the alphabet and
 * fetches the shared table. EncodeGroupsTo is the core that EncodeGroups, EncodeLines and
 * ReadAndEncode all feed, and it throws until an alphabet has been installed. Stream encoding
 * sizes its output with BytesToTake and EncodedLength before it reads.
 */
#include "coders/TIdEncoder3to4.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "coders/ByteOrder.h"
#include "platform/Exception.h"

struct TIdEncoder3to4::PairTable {
    // Entry v holds the digit of v's high six bits, then that of its low six bits.
    char pair[4096][2];
};

TIdEncoder3to4::TIdEncoder3to4(TIdBaseComponent* owner) : TIdEncoder(owner) {}

void TIdEncoder3to4::SetCodingTable(std::string_view table) {
    if (table.size() != 64) throw ERangeError("Range check error");
    codingTable_ = std::string(table);
    // Re-fetching here keeps pairs_ in step with the alphabet just stored.
    pairs_ = SharedPairTable(codingTable_);
}

// Pair tables are shared by every encoder with the same alphabet, so
// creating an encoder per part or per login costs no table build.
std::shared_ptr<const TIdEncoder3to4::PairTable> TIdEncoder3to4::SharedPairTable(const std::string& alphabet) {
    // The map is keyed by the alphabet text and guarded by the mutex. Entries are never erased, so
    // each distinct alphabet builds its table once for the life of the program.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const TIdEncoder3to4::PairTable>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(alphabet);
    if (it != cache.end()) return it->second;
    auto table = std::make_shared<PairTable>();
    // Worked entry: v = 0x041 has v >> 6 = 1 and v & 63 = 1, so both characters are alphabet[1].
    for (int v = 0; v < 4096; ++v) {
        table->pair[v][0] = alphabet[static_cast<std::size_t>(v >> 6)];
        table->pair[v][1] = alphabet[static_cast<std::size_t>(v & 63)];
    }
    cache.emplace(alphabet, table);
    return table;
}

std::size_t TIdEncoder3to4::EncodeGroupsTo(const void* input, std::size_t n, char* out) const {
    if (n == 0) return 0;
    if (!pairs_) throw ERangeError("Range check error");  // no alphabet installed
    const auto* in = static_cast<const unsigned char*>(input);
    const auto& pair = pairs_->pair;
    char* const start = out;
    const unsigned char* const end = in + n;
    // Two groups per step from one 8-byte load (the last two bytes of the
    // load belong to the next step), so keep 8 bytes of slack.
    while (end - in >= 14) {
        // a covers bytes 0..7, and its fields at bits 52, 40, 28 and 16 take bytes 0..5. b loads
        // bytes 6..13, which is why the loop needs 14 bytes left.
        const std::uint64_t a = LoadBigEndian64(in);
        const std::uint64_t b = LoadBigEndian64(in + 6);
        std::memcpy(out + 0, pair[(a >> 52) & 0xFFF], 2);
        std::memcpy(out + 2, pair[(a >> 40) & 0xFFF], 2);
        std::memcpy(out + 4, pair[(a >> 28) & 0xFFF], 2);
        std::memcpy(out + 6, pair[(a >> 16) & 0xFFF], 2);
        std::memcpy(out + 8, pair[(b >> 52) & 0xFFF], 2);
        std::memcpy(out + 10, pair[(b >> 40) & 0xFFF], 2);
        std::memcpy(out + 12, pair[(b >> 28) & 0xFFF], 2);
        std::memcpy(out + 14, pair[(b >> 16) & 0xFFF], 2);
        in += 12;
        out += 16;
    }
    while (end - in >= 3) {
        // A 24-bit group: x >> 12 is its first two digits and x & 0xFFF its last two.
        const std::uint32_t x = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, pair[x >> 12], 2);
        std::memcpy(out + 2, pair[x & 0xFFF], 2);
        in += 3;
        out += 4;
    }
    // One or two bytes remain. For one byte, b0 = 0x41 gives x >> 12 = 0x410 (digits 16 and 16),
    // then two fill characters. For two bytes, the third digit comes from bits 6..11 and one fill
    // follows.
    const std::size_t rest = static_cast<std::size_t>(end - in);
    if (rest > 0) {
        const std::uint32_t b0 = in[0];
        const std::uint32_t b1 = rest > 1 ? in[1] : 0;
        const std::uint32_t x = (b0 << 16) | (b1 << 8);
        std::memcpy(out, pair[x >> 12], 2);
        out[2] = rest > 1 ? codingTable_[(x >> 6) & 63] : fillChar_;
        out[3] = fillChar_;
        out += 4;
    }
    // Always a multiple of 4, which equals EncodedLength(n).
    return static_cast<std::size_t>(out - start);
}

std::string TIdEncoder3to4::EncodeGroups(std::string_view input) const {
    // Sized to the padded length, which EncodeGroupsTo fills completely.
    std::string out(EncodedLength(input.size()), '\0');
    EncodeGroupsTo(input.data(), input.size(), out.data());
    return out;
}

std::size_t TIdEncoder3to4::EncodeLinesTo(const void* input, std::size_t n, std::size_t bytesPerLine, char* out) const {
    if (bytesPerLine == 0) throw ERangeError("Range check error");
    // A null length table gives plain lines with no leading count.
    return EncodeLines(input, n, bytesPerLine, out, nullptr);
}

std::size_t TIdEncoder3to4::EncodeLines(const void* input, std::size_t n, std::size_t bytesPerLine, char* out,
                                        const char* lengthTable) const {
    const auto* in = static_cast<const unsigned char*>(input);
    char* const start = out;
    while (n > 0) {
        const std::size_t take = std::min(n, bytesPerLine);
        // take is at most bytesPerLine, so the table index stays within what the caller allowed.
        if (lengthTable) *out++ = lengthTable[take];
        out += EncodeGroupsTo(in, take, out);
        *out++ = '\r';
        *out++ = '\n';
        in += take;
        n -= take;
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t TIdEncoder3to4::BytesToTake(TStream& source, std::int32_t maxBytes) {
    const std::int64_t left = source.Size() - source.Position();
    const std::int64_t n = std::min<std::int64_t>(maxBytes, left);
    // A negative maxBytes or a position at or past the end gives 0.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TIdEncoder3to4::ReadAndEncode(TStream& source, std::size_t n, char* out) const {
    // Line-sized calls (57 or 45 bytes) take a small buffer.
    constexpr std::size_t kSmall = 3 * 64;
    // Up to 192 bytes are read with one call into a stack buffer.
    if (n <= kSmall) {
        unsigned char small[kSmall];
        source.ReadBuffer(small, n);
        EncodeGroupsTo(small, n, out);
        return;
    }
    // Chunks are a multiple of 3, so only the last one can end in a short group.
    constexpr std::size_t kChunk = 3 * 4096;
    unsigned char buf[kChunk];
    // Every chunk but the last is a whole number of groups, so out advances by exactly 4 * take /
    // 3.
    while (n > 0) {
        const std::size_t take = std::min(n, kChunk);
        source.ReadBuffer(buf, take);
        out += EncodeGroupsTo(buf, take, out);
        n -= take;
    }
}

std::string TIdEncoder3to4::EncodeStreamBytes(TStream& source, std::int32_t maxBytes) {
    const std::size_t n = BytesToTake(source, maxBytes);
    if (n == 0) return {};
    std::string out(EncodedLength(n), '\0');
    ReadAndEncode(source, n, out.data());
    return out;
}
