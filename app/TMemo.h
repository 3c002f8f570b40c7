#pragma once
// The host form's memo: a word-wrapping multi-line text box, used by the
// driver as a scratch list of body lines. Its lines are the box's display
// lines: a text line wider than the box is broken at word boundaries (see
// MemoLayout.h for the widths and the break rule).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exception.h"
#include "platform/TStringList.h"

// A body file that cannot be a text body: a NUL byte, or more than
// TMemo::kMaxFileBytes.
KORVEX_DECLARE_EXCEPTION(EBodyFileError, EReadError);

class TMemo {
public:
    // An empty memo of the given width in pixels (border included).
    explicit TMemo(int width = 381);

    // Geometry and the box's settings, as placed on the form.
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Rewraps the text when the width changes.
    void SetBounds(int left, int top, int width, int height);
    bool WordWrap() const { return true; }
    bool ScrollBars() const { return false; }
    int MaxLength() const { return 0; }  // 0: no limit
    int TabOrder() const { return 0; }

    // Empties the memo.
    void Clear();
    // Replaces the memo's text. CR LF, a lone CR and a lone LF each end a
    // line; a line end at the very end does not start another line.
    void SetText(std::string_view text);
    // The most a body file may hold: a text body is kept in memory whole
    // (several times over while the message is built), so it is bounded.
    static constexpr std::int64_t kMaxFileBytes = 10 * 1024 * 1024;
    // Replaces the memo's text with the file's bytes (as SetText). The file
    // is opened for reading with writing by others refused. Throws
    // EFOpenError "Cannot open file \"%s\". %s" (file name and the system's
    // reason), EReadError when reading fails, and EBodyFileError, naming the
    // file, for a NUL byte (with its offset from 0: text cannot carry it, and
    // nothing may be dropped) or more than kMaxFileBytes; the memo keeps its
    // text then.
    void LoadFromFile(const std::string& path);
    // Appends the text as a new last line after any text already there. Line
    // ends inside it (CR LF, CR or LF) make several lines, as a loaded file
    // would; a line end at its end leaves an empty last line.
    void Append(std::string_view line);

    // Number of display lines; an empty memo has none.
    int LineCount() const { return lines_.Count(); }
    // Display line by 0-based index; throws EListError when out of range.
    const std::string& Line(int index) const { return lines_[index]; }
    // All display lines.
    const TStringList& Lines() const { return lines_; }
    // The text lines as given (before wrapping).
    const TStringList& TextLines() const { return text_; }

private:
    void AddTextLine(std::string_view line);
    void Rewrap();

    int left_ = 0, top_ = 0, width_, height_ = 0;
    int innerWidth_;
    TStringList text_;   // the logical lines
    TStringList lines_;  // the display lines
};
