#include "app/MemoLayout.h"

#include <array>

namespace memolayout {

namespace {

// Advance widths in pixels for the printable ASCII characters 32..126 of an
// 8 point Tahoma-like sans serif at 96 dpi (cell height 11 pixels), as the
// font's hinted glyphs come out at that size: digits are tabular (5 pixels),
// narrow letters (i, l, j, f, r, t) 2 to 3 pixels, m and w the widest lower
// case letters, M and W the widest capitals. The numbers approximate the
// real font; they decide where a long body line breaks.
// clang-format off
constexpr std::array<unsigned char, 95> kAsciiWidths = {
    //  sp  !  "  #  $   %  &  '  (  )  *  +  ,  -  .  /
        3,  3, 4, 7, 5, 10, 6, 2, 3, 3, 5, 7, 3, 3, 3, 4,
    //  0  1  2  3  4  5  6  7  8  9  :  ;  <  =  >  ?
        5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 3, 3, 7, 7, 7, 4,
    //  @  A  B  C  D  E  F  G  H  I  J  K  L  M  N  O
        9, 6, 6, 6, 7, 6, 5, 7, 7, 3, 4, 6, 5, 8, 7, 7,
    //  P  Q  R  S  T  U  V  W  X  Y  Z  [  \  ]  ^  _
        5, 7, 6, 5, 5, 7, 6, 9, 6, 6, 5, 3, 4, 3, 7, 5,
    //  `  a  b  c  d  e  f  g  h  i  j  k  l  m  n  o
        5, 5, 5, 4, 5, 5, 3, 5, 5, 2, 3, 5, 2, 8, 5, 5,
    //  p  q  r  s  t  u  v  w  x  y  z  {  |  }  ~
        5, 5, 3, 4, 3, 5, 5, 7, 5, 5, 4, 4, 3, 4, 7,
};
// clang-format on

// A character outside ASCII: accented Latin letters are about as wide as
// their base letters, other scripts wider; 6 pixels is a middle value.
constexpr int kWideCharWidth = 6;
// A control character shows as a small box.
constexpr int kControlWidth = 4;

// Length of the well-formed UTF-8 sequence starting at text[pos], or 0 when
// the bytes there do not form one (overlong forms and surrogates count as
// malformed; such a byte is then one character of the code page).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    auto cont = [&](std::size_t i) { return pos + i < text.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Pen position after drawing the character at text[pos] from x.
int Advance(std::string_view text, std::size_t pos, int x, std::size_t& length) {
    if (text[pos] == '\t') {
        length = 1;
        return (x / kTabStop + 1) * kTabStop;
    }
    CharMetrics m = MeasureChar(text, pos);
    length = m.length;
    return x + m.width;
}

}  // namespace

CharMetrics MeasureChar(std::string_view text, std::size_t pos) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 32 && c <= 126) return {kAsciiWidths[c - 32], 1};
    if (c < 32 || c == 127) return {kControlWidth, 1};
    std::size_t n = Utf8SequenceLength(text, pos);
    return {kWideCharWidth, n == 0 ? 1 : n};
}

int TextWidth(std::string_view text) {
    int x = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t n = 0;
        x = Advance(text, pos, x, n);
        pos += n;
    }
    return x;
}

std::vector<std::string> WrapToDisplayLines(std::string_view line, int innerWidth) {
    std::vector<std::string> out;
    std::size_t start = 0;      // first byte of the current display line
    std::size_t wordStart = 0;  // last break opportunity after start (0: none)
    int x = 0;                  // pen position on the current display line
    std::size_t pos = 0;
    bool prevBlank = false;
    while (pos < line.size()) {
        char c = line[pos];
        if (IsBlank(c)) {
            // Blanks never force a break: they hang past the edge.
            std::size_t n = 0;
            x = Advance(line, pos, x, n);
            pos += n;
            prevBlank = true;
            continue;
        }
        if (prevBlank && pos > start) wordStart = pos;
        prevBlank = false;
        std::size_t n = 0;
        int next = Advance(line, pos, x, n);
        if (next <= innerWidth || pos == start) {
            x = next;
            pos += n;
            continue;
        }
        // The character does not fit: break before the current word when
        // there is one on this line, else here, inside an over-wide word.
        std::size_t cut = wordStart > start ? wordStart : pos;
        out.emplace_back(line.substr(start, cut - start));
        start = cut;
        wordStart = 0;
        // Re-measure the part of the word already passed; it fit on a line
        // of its own before, so this costs at most one line's width.
        x = TextWidth(line.substr(start, pos - start));
    }
    out.emplace_back(line.substr(start));
    return out;
}

}  // namespace memolayout
