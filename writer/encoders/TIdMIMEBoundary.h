#pragma once
// The stack of open multipart levels of one message: each level is a
// boundary and the index of the container part that opened it (-1 for the
// top level). The innermost level is the top.
#include <string>
#include <vector>

class TIdMIMEBoundary {
public:
    // Removes every level.
    void ClearLevels() { levels_.clear(); }
    // Puts a new level on top.
    void PushLevel(std::string boundary, int owner);
    // Removes the top level; throws EListError on an empty stack.
    void PopLevel();
    // The boundary of the top level, or empty when there is none.
    std::string TopBoundary() const;
    // The owner of the top level, or -1 when there is none.
    int TopOwner() const;
    int LevelCount() const { return static_cast<int>(levels_.size()); }

private:
    struct Level {
        std::string boundary;
        int owner;
    };
    std::vector<Level> levels_;  // oldest first; the back is the top
};
