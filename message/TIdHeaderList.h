#pragma once
// The ordered header lines of one header block (RFC 5322 section 2.2): each
// header is a first line "Name: value" followed by continuation lines that
// begin with a space or a tab. Headers are folded at 78 columns when stored
// and unfolded when read. Lines are held without line ends.
#include <string>
#include <string_view>
#include <vector>

#include "platform/TStringList.h"

class TIdHeaderList : public TStringList {
public:
    TIdHeaderList() = default;

    // Settings, fixed at construction.
    std::string_view PairSeparator() const { return ": "; }
    bool NamesCaseSensitive() const { return false; }
    bool UnfoldOnRead() const { return true; }
    bool FoldOnWrite() const { return true; }
    int FoldWidth() const { return 78; }

    // The name of the line at index: the text before its first ":", or empty
    // (in ASCII upper case, as names compare without regard to case).
    // Throws EListError for an index out of range.
    std::string NameAtLine(int index) const;
    // The value of the header that begins at index, its continuation lines
    // joined with one space; empty for an index out of range.
    std::string ValueAtLine(int index) const;
    // Index of the first line whose name equals name (ASCII case-insensitive),
    // -1 when none does. Names are not trimmed.
    int FindHeader(std::string_view name) const;
    // The unfolded value of the first header called name; empty when absent.
    std::string ReadHeader(std::string_view name) const;
    // Stores the header, replacing an existing one in place (with all its
    // continuation lines), appending a new one, or removing it when value is
    // empty. The stored lines are folded; a line break inside the value
    // always continues the header, so it can never start a header line of
    // its own or end the header block.
    void AssignHeader(std::string_view name, std::string_view value);
    // Deletes the continuation lines that follow the line at index.
    void DropContinuationLines(int index);
    // The folded lines of one "Name: value" text: wrapped after a space (or
    // after a comma followed by one space) outside double quotes once past
    // FoldWidth, and cut at the text's own line breaks. Every line after the
    // first begins with a space or a tab and none is empty. Folds are placed
    // only where unfolding restores the text: a value without line breaks or
    // spaces at its ends reads back exactly.
    std::vector<std::string> SplitForFolding(std::string_view text) const;
    // Puts the folded lines of text at index, replacing the line there.
    void PlaceFoldedLines(std::string_view text, int index);
};
