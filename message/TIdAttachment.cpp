#include "message/TIdAttachment.h"

#include "platform/TFileStream.h"

std::string TIdAttachment::ContentDisposition() const {
    std::string v = PartHeaders().ReadHeader("Content-Disposition");
    std::size_t semi = v.find(';');
    if (semi != std::string::npos) v.resize(semi);
    return v;
}

void TIdAttachment::SaveContentToStream(TStream& stream) {
    TStream& content = OpenContentStream();
    try {
        stream.CopyFrom(content, 0);
    } catch (...) {
        CloseContentStream();
        throw;
    }
    CloseContentStream();
}

void TIdAttachment::SaveContentToFile(const std::string& path) {
    TFileStream file(path, TFileMode::fmCreate);
    SaveContentToStream(file);
}

void TIdAttachment::Assign(const TIdMessagePart& source) {
    if (&source == this) return;
    TIdMessagePart::Assign(source);
    if (auto* attachment = dynamic_cast<const TIdAttachment*>(&source)) bareFileName_ = attachment->bareFileName_;
}
