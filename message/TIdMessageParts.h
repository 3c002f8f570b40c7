#pragma once
// The parts of one message, in order, owned by the collection; and the name
// of the message encoder used for attachments.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/TIdMessagePart.h"

class TIdMessage;
class TIdText;
class TIdAttachmentFile;
class TIdMessageEncoderInfo;

class TIdMessageParts {
public:
    // An empty collection owned by message (may be null); AttachmentEncoding
    // starts as "MIME".
    explicit TIdMessageParts(TIdMessage* owner = nullptr);
    ~TIdMessageParts();
    TIdMessageParts(const TIdMessageParts&) = delete;
    TIdMessageParts& operator=(const TIdMessageParts&) = delete;

    TIdMessage* Owner() const { return owner_; }

    // Creates a part of type T at the end and returns it:
    // Add<TIdText>(), Add<TIdText>(lines), Add<TIdAttachmentFile>(path).
    template <class T, class... Args>
    T& Add(Args&&... args) {
        auto part = std::make_unique<T>(this, std::forward<Args>(args)...);
        T& ref = *part;
        parts_.push_back(std::move(part));
        return ref;
    }
    TIdText& AddText();
    TIdAttachmentFile& AddAttachmentFile(std::string path);

    int Count() const { return static_cast<int>(parts_.size()); }
    // Part at a 0-based index; throws EListError when out of range.
    TIdMessagePart& Items(int index);
    const TIdMessagePart& Items(int index) const;
    TIdMessagePart& operator[](int index) { return Items(index); }
    const TIdMessagePart& operator[](int index) const { return Items(index); }
    // Frees the part at index; throws EListError when out of range.
    void Delete(int index);
    // Frees every part.
    void Clear() { parts_.clear(); }

    // The message encoder for attachments, by registry name. Setting looks
    // the name up first; an unknown name throws the registry's error and
    // changes nothing.
    const std::string& AttachmentEncoding() const { return attachmentEncoding_; }
    void SetAttachmentEncoding(std::string_view name);
    TIdMessageEncoderInfo* AttachmentEncoderEntry() const { return attachmentEncoderEntry_; }

    // Counts text parts, attachments and parts with a Content-ID.
    void CountParts();
    int TextPartTotal() const { return textPartTotal_; }
    int AttachmentTotal() const { return attachmentTotal_; }
    int RelatedPartTotal() const { return relatedPartTotal_; }

    auto begin() const { return parts_.begin(); }
    auto end() const { return parts_.end(); }

private:
    TIdMessage* owner_;
    std::vector<std::unique_ptr<TIdMessagePart>> parts_;
    std::string attachmentEncoding_;
    TIdMessageEncoderInfo* attachmentEncoderEntry_ = nullptr;
    int textPartTotal_ = 0;
    int attachmentTotal_ = 0;
    int relatedPartTotal_ = 0;
};
