/*
 * Stack operations on a vector of levels, whose back is the top.
 */
#include "writer/encoders/TIdMIMEBoundary.h"

#include "platform/Exception.h"

void TIdMIMEBoundary::PushLevel(std::string boundary, int owner) {
    levels_.push_back(Level{std::move(boundary), owner});
}

void TIdMIMEBoundary::PopLevel() {
    // Throws before touching the vector, so an unbalanced pop leaves the stack unchanged.
    if (levels_.empty()) throw EListError("List index out of bounds (0)");
    levels_.pop_back();
}

// Returns a copy, so later pushes or pops do not change it.
std::string TIdMIMEBoundary::TopBoundary() const { return levels_.empty() ? std::string() : levels_.back().boundary; }

int TIdMIMEBoundary::TopOwner() const { return levels_.empty() ? -1 : levels_.back().owner; }
