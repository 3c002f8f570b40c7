#pragma once
// A TokenStore held in memory, for tests: the record, how often it was read
// and written (and whether under the lock), a write that fails on request,
// and what "another run" does while this one waits for the lock.
#include <functional>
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
        if (!held) ++writesUnlocked;
        if (failWrites) throw EOAuthStoreError("Cannot store the tokens: the disk is full.");
        record = text;
    }
    std::string Where() const override { return "the test's memory"; }
    std::unique_ptr<Hold> Lock(int) override {
        ++locks;
        if (whileWaiting) whileWaiting(*this);
        held = true;
        return std::make_unique<Held>(held);
    }

    // The record decoded; nullopt when none or unreadable.
    std::optional<StoredTokens> Tokens() const { return record ? DecodeStoredTokens(*record) : std::nullopt; }

    std::optional<std::string> record;
    int reads = 0;
    int writes = 0;
    int writesUnlocked = 0;
    int locks = 0;
    bool held = false;
    bool failWrites = false;
    std::function<void(MemoryTokenStore&)> whileWaiting;

private:
    class Held : public Hold {
    public:
        explicit Held(bool& held) : held_(held) {}
        ~Held() override { held_ = false; }

    private:
        bool& held_;
    };
};
