#pragma once
// A TokenStore held in memory, for tests: the record, how often it was read
// and written, and a write that fails on request.
#include <optional>
#include <string>

#include "app/oauth/OAuthErrors.h"
#include "app/oauth/TokenStore.h"

class MemoryTokenStore : public TokenStore {
public:
    std::optional<std::string> Read() override {
        ++reads;
        return record;
    }
    void Write(const std::string& text) override {
        ++writes;
        if (failWrites) throw EOAuthStoreError("Cannot store the tokens: the disk is full.");
        record = text;
    }
    std::string Where() const override { return "the test's memory"; }

    // The record decoded; nullopt when none or unreadable.
    std::optional<StoredTokens> Tokens() const { return record ? DecodeStoredTokens(*record) : std::nullopt; }

    std::optional<std::string> record;
    int reads = 0;
    int writes = 0;
    bool failWrites = false;
};
