/*
 * Holds a message's parts as owned pointers in insertion order and resolves the attachment encoder
 * name against the encoder registry. Indexed access and deletion share one range check that throws
 * EListError. CountParts recomputes the three totals, which stay stale until it is called again.
 */
#include "message/TIdMessageParts.h"

#include "message/TIdAttachmentFile.h"
#include "message/TIdText.h"
#include "platform/Exception.h"
#include "writer/encoders/TIdMessageEncoderList.h"

TIdMessageParts::TIdMessageParts(TIdMessage* owner) : owner_(owner) { SetAttachmentEncoding("MIME"); }

TIdMessageParts::~TIdMessageParts() = default;

TIdText& TIdMessageParts::AddText() { return Add<TIdText>(); }

TIdAttachmentFile& TIdMessageParts::AddAttachmentFile(std::string path) {
    return Add<TIdAttachmentFile>(std::move(path));
}

TIdMessagePart& TIdMessageParts::Items(int index) {
    if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *parts_[static_cast<std::size_t>(index)];
}

const TIdMessagePart& TIdMessageParts::Items(int index) const {
    // The const overload reuses the non-const range check.
    return const_cast<TIdMessageParts*>(this)->Items(index);
}

void TIdMessageParts::Delete(int index) {
    // Throws before erasing, so an index out of range leaves the list intact.
    Items(index);  // range check
    parts_.erase(parts_.begin() + index);
}

void TIdMessageParts::SetAttachmentEncoding(std::string_view name) {
    // The lookup runs before either field changes, so a throwing lookup leaves both the name and
    // the entry untouched.
    TIdMessageEncoderInfo& entry = TIdMessageEncoderList::FindMessageEncoder(name);
    attachmentEncoderEntry_ = &entry;
    attachmentEncoding_ = std::string(name);
}

void TIdMessageParts::CountParts() {
    textPartTotal_ = attachmentTotal_ = relatedPartTotal_ = 0;
    for (const auto& part : parts_) {
        // A part with a Content-ID adds to the related total and also to the text or attachment
        // total. A PartKind other than 0 or 1 adds to neither of those.
        if (!part->ContentID().empty()) ++relatedPartTotal_;
        if (part->PartKind() == 0)
            ++textPartTotal_;
        else if (part->PartKind() == 1)
            ++attachmentTotal_;
    }
}
