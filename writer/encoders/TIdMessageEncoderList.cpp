/*
 * Keeps the encoder registry in a function-local static that is filled with four built-in entries
 * when it is built. The static functions register, look up and list entries under one process-wide
 * mutex.
 */
#include "writer/encoders/TIdMessageEncoderList.h"

#include <mutex>

#include "platform/ByteString.h"
#include "platform/EIdException.h"
#include "writer/encoders/TIdMessageEncoderMIME.h"
#include "writer/encoders/TIdMessageEncoderQuotedPrintable.h"
#include "writer/encoders/TIdMessageEncoderUUE.h"
#include "writer/encoders/TIdMessageEncoderXXE.h"

namespace {
// A function-local mutex, so it exists before its first lock whatever the initialisation order of
// other statics.
std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

// Runs once, inside Instance(); it takes no lock, since the language already serialises the
// static's initialisation.
TIdMessageEncoderList::TIdMessageEncoderList() {
    entries_.emplace_back("UUE", std::make_unique<TIdMessageEncoderInfoUUE>());
    entries_.emplace_back("XXE", std::make_unique<TIdMessageEncoderInfoXXE>());
    entries_.emplace_back("MIME", std::make_unique<TIdMessageEncoderInfoMIME>());
    entries_.emplace_back("QP", std::make_unique<TIdMessageEncoderInfoQuotedPrintable>());
}

TIdMessageEncoderList& TIdMessageEncoderList::Instance() {
    static TIdMessageEncoderList list;
    return list;
}

void TIdMessageEncoderList::RegisterMessageEncoder(std::string name, std::unique_ptr<TIdMessageEncoderInfo> entry) {
    auto& list = Instance();
    // Instance() is called before locking, so the registry is built without this mutex held.
    std::lock_guard<std::mutex> lock(RegistryMutex());
    list.entries_.emplace_back(std::move(name), std::move(entry));
}

TIdMessageEncoderInfo& TIdMessageEncoderList::FindMessageEncoder(std::string_view name) {
    auto& list = Instance();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto& [entryName, entry] : list.entries_)
        if (bytes::SameText(entryName, name)) return *entry;
    throw EIdException("Message encoder not found: " + std::string(name));
}

std::vector<std::string> TIdMessageEncoderList::Names() {
    auto& list = Instance();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::vector<std::string> names;
    // Names are copied under the lock, so later registrations do not change the returned list.
    for (const auto& e : list.entries_) names.push_back(e.first);
    return names;
}
