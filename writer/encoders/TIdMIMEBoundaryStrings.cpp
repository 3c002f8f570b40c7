/*
 * Makes one boundary string per instance and keeps it: 34 digits and letters with an "=_" pair at
 * a random position. Draws come from an injected random function, or else from a built-in
 * xoshiro256** generator seeded from the clock through SplitMix. An injected reseed function
 * replaces that seeding. MakeBoundary reseeds before each generation, and SharedBoundary generates
 * only while no text is stored.
 */
#include "writer/encoders/TIdMIMEBoundaryStrings.h"

#include <chrono>
#include <cmath>

namespace {

constexpr int kBoundaryLength = 34;

unsigned long long SplitMix(unsigned long long& x) {
    unsigned long long z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

unsigned long long Rotl(unsigned long long x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

TIdMIMEBoundaryStrings::TIdMIMEBoundaryStrings(RandomFunc random, ReseedFunc reseed)
    : random_(std::move(random)), reseed_(std::move(reseed)) {
    Reseed();
}

TIdMIMEBoundaryStrings& TIdMIMEBoundaryStrings::Instance() {
    static TIdMIMEBoundaryStrings instance;
    return instance;
}

void TIdMIMEBoundaryStrings::Reseed() {
    if (reseed_) {
        reseed_();
        return;
    }
    auto seed = static_cast<unsigned long long>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // SplitMix spreads the one clock value over all four state words.
    for (auto& s : state_) s = SplitMix(seed);
}

double TIdMIMEBoundaryStrings::Draw() {
    if (random_) return random_();
    // xoshiro256**; the top 53 bits give a double in [0, 1), never 1.
    unsigned long long* s = state_;
    unsigned long long result = Rotl(s[1] * 5, 7) * 9;
    unsigned long long t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return static_cast<double>(result >> 11) * 0x1.0p-53;
}

std::string TIdMIMEBoundaryStrings::SharedBoundary() {
    if (boundaryText_.empty()) MakeBoundary();
    return boundaryText_;
}

char TIdMIMEBoundaryStrings::RandomBoundaryChar() {
    // v runs 1..62; 1 and 62 come half as often as the others.
    int v = static_cast<int>(std::floor(Draw() * 61 + 1.5));
    if (v < 1) v = 1;  // guards a source that strays outside [0, 1)
    if (v > 62) v = 62;
    // Maps 1..62 onto ASCII: 1..10 gives '0'..'9', 11..36 gives 58..83 plus 7, which is 'A'..'Z',
    // and 37..62 gives 84..109 plus 13, which is 'a'..'z'.
    int c = v + 47;
    if (c > 83)
        c += 13;
    else if (c > 57)
        c += 7;
    return static_cast<char>(c);
}

void TIdMIMEBoundaryStrings::MakeBoundary() {
    std::string text(kBoundaryLength, '1');
    Reseed();
    for (auto& ch : text) ch = RandomBoundaryChar();
    // p runs 1..33, so text[p - 1] and text[p] both lie inside the 34 characters; p = 1 puts "=_"
    // at the very start.
    int p = static_cast<int>(std::floor(Draw() * (kBoundaryLength - 2) + 1.5));
    if (p < 1) p = 1;
    if (p > kBoundaryLength - 1) p = kBoundaryLength - 1;
    text[static_cast<std::size_t>(p - 1)] = '=';
    text[static_cast<std::size_t>(p)] = '_';
    boundaryText_ = std::move(text);
}
