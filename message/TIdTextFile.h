#pragma once
// A text part whose lines are those of a text file on disk. The file is
// read when the writer sends the part (and once before, by ScanTextFile,
// for the decisions the whole text makes), in slices, never held whole, so
// a text of any length costs the same memory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "message/TIdText.h"

// What one reading of a text file found. Its lines are split at LF, one CR
// right before the LF (or ending the file) left out, and a last line end
// adds no empty line, as a text body's lines are.
struct TextFileFacts {
    std::int64_t fileSize = 0;     // bytes of the file
    std::int64_t textSize = 0;     // bytes of its lines, each followed by CR LF
    std::int64_t lineCount = 0;    // lines
    std::int64_t longestLine = 0;  // bytes of the longest line, without its line end
    bool eightBit = false;         // a byte of 128 or above
    bool utf8 = true;              // valid UTF-8 (RFC 3629), ASCII included
};

// Reads the file at path once, in slices, each also handed to `slice` when
// given (a slice may end inside a line or a UTF-8 sequence). Throws
// EFOpenError when the file cannot be opened, EReadError when it cannot be
// read.
TextFileFacts ScanTextFile(const std::string& path, const std::function<void(std::string_view)>& slice = {});

class TIdTextFile : public TIdText {
public:
    // Created by TIdMessageParts::Add<TIdTextFile>(path, facts): the file's
    // facts from ScanTextFile. The file is not opened here.
    TIdTextFile(TIdMessageParts* collection, std::string path, const TextFileFacts& facts);

    // Full path of the file, unchanged.
    const std::string& SourcePath() const { return sourcePath_; }
    // The facts the part was made with; the file is held to their fileSize
    // while it is sent.
    const TextFileFacts& Facts() const { return facts_; }

    bool HasEightBitText() const override { return facts_.eightBit; }
    // The file's lines, each followed by CR LF, read from the file while the
    // stream is read. Throws EFOpenError when the file cannot be opened, and
    // EFileChanged (here or while reading) when its length is no longer
    // fileSize.
    std::unique_ptr<TStream> OpenText() override;
    std::int64_t TextSize() const override { return facts_.textSize; }

private:
    std::string sourcePath_;
    TextFileFacts facts_;
};
