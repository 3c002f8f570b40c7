#include "message/TIdText.h"

#include <algorithm>

bool TIdText::HasEightBitText() const {
    return std::any_of(body_.begin(), body_.end(), [](const std::string& line) {
        return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
    });
}

void TIdText::Assign(const TIdMessagePart& source) {
    if (&source == this) return;
    TIdMessagePart::Assign(source);
    if (auto* text = dynamic_cast<const TIdText*>(&source)) body_.Assign(text->body_);
}
