#pragma once
// The process-wide registry of message encoders: ordered (name, entry)
// pairs. It is created on first use, in a thread-safe way, already holding
// "UUE", "XXE", "MIME" and "QP" in this order, and lives until the process
// ends. Lookups ignore case and return the first match.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "writer/encoders/TIdMessageEncoderInfo.h"

class TIdMessageEncoderList {
public:
    // Appends a pair (no deduplication).
    static void RegisterMessageEncoder(std::string name, std::unique_ptr<TIdMessageEncoderInfo> entry);
    // The entry of the first pair whose name equals `name` (ASCII case
    // ignored). Throws EIdException "Message encoder not found: <name>".
    static TIdMessageEncoderInfo& FindMessageEncoder(std::string_view name);
    // The registered names in order.
    static std::vector<std::string> Names();

private:
    TIdMessageEncoderList();
    static TIdMessageEncoderList& Instance();

    std::vector<std::pair<std::string, std::unique_ptr<TIdMessageEncoderInfo>>> entries_;
};
