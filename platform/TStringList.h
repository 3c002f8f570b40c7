#pragma once
// An ordered list of byte strings (lines), addressed by 0-based index;
// not sorted, duplicates allowed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TStringList {
public:
    TStringList() = default;
    virtual ~TStringList() = default;
    TStringList(const TStringList&) = default;
    TStringList& operator=(const TStringList&) = default;

    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }
    // Line at index; throws EListError when out of range.
    const std::string& operator[](int index) const;
    std::string& operator[](int index);
    const std::string& Get(int index) const { return (*this)[index]; }
    void Put(int index, std::string line) { (*this)[index] = std::move(line); }

    // Appends a line and returns its index.
    virtual int Add(std::string line);
    virtual void Insert(int index, std::string line);
    void Delete(int index);
    virtual void Clear() { lines_.clear(); }
    void AddStrings(const TStringList& other);
    void Assign(const TStringList& other) { lines_ = other.lines_; }

    // Index of the first line equal to s (ASCII case-insensitive), or -1.
    int IndexOf(std::string_view s) const;

    // Every line followed by CR LF.
    std::string Text() const;
    // Replaces the lines with the text split at CR LF, LF or CR; a final
    // line end does not start another line.
    void SetText(std::string_view text);

    const std::vector<std::string>& Lines() const { return lines_; }
    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

protected:
    std::vector<std::string> lines_;
};
