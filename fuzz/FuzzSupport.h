#pragma once
// Shared helpers of the fuzz targets: a failing check that aborts with a
// readable note (libFuzzer then saves the input), and a reader that takes
// parameters from the front of the fuzz input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail (%zu bytes): ", detail.size());
        for (unsigned char c : detail.substr(0, 400)) {
            if (c >= 32 && c < 127 && c != '\\')
                std::fputc(c, stderr);
            else
                std::fprintf(stderr, "\\x%02X", c);
        }
        std::fputc('\n', stderr);
    }
    std::abort();
}

inline void Check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) Fail(what, detail);
}

// Takes parameters from the front of the input; the rest is the payload.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(reinterpret_cast<const char*>(data)), n_(size) {}
    uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return static_cast<uint8_t>(*p_++);
    }
    bool Bool() { return (Byte() & 1) != 0; }
    // Up to maxLen bytes, length given by one leading byte.
    std::string Short(size_t maxLen) {
        size_t len = Byte() % (maxLen + 1);
        if (len > n_) len = n_;
        std::string s(p_, len);
        p_ += len;
        n_ -= len;
        return s;
    }
    std::string Rest() {
        std::string s(p_, n_);
        p_ += n_;
        n_ = 0;
        return s;
    }

private:
    const char* p_;
    size_t n_;
};

}  // namespace fuzz
