#pragma once
// Line breaking of the host form's memo: the text box is a word-wrapping
// multi-line edit box, and the lines it displays are the lines the message
// body is built from. No window system exists here, so the box's breaks are
// approximated from a table of character advance widths.
#include <string>
#include <string_view>
#include <vector>

namespace memolayout {

// The box is 381 pixels wide with a one-pixel border on each side, and the
// edit control keeps a two-pixel margin inside the border on each side:
// 381 - 2 * 1 - 2 * 2 = 375 pixels for text.
constexpr int kBoxWidth = 381;
constexpr int kBorder = 1;
constexpr int kMargin = 2;
constexpr int kInnerWidth = kBoxWidth - 2 * kBorder - 2 * kMargin;

// Tab stops every 40 pixels (eight average character widths of the font).
constexpr int kTabStop = 40;

// Advance width in pixels of the character that starts at text[pos] when
// drawn in the form's font (8 point Tahoma-like at 96 dpi, 11-pixel cell),
// and the number of bytes it takes (a well-formed multi-byte UTF-8 sequence
// is one character). A tab is not measured here (see kTabStop).
struct CharMetrics {
    int width;
    std::size_t length;
};
CharMetrics MeasureChar(std::string_view text, std::size_t pos);

// Pixel width of a text without tabs or line breaks.
int TextWidth(std::string_view text);

// Breaks one logical line (no CR or LF in it) into the display lines of a
// box `innerWidth` pixels wide. Breaks fall after a run of spaces or tabs,
// which stay at the end of the line they follow (they hang past the edge, as
// in the edit box), so the display lines joined give the logical line back
// unchanged. A word wider than the box is broken where it reaches the edge;
// every display line holds at least one character. An empty line gives one
// empty display line.
std::vector<std::string> WrapToDisplayLines(std::string_view line, int innerWidth = kInnerWidth);

}  // namespace memolayout
