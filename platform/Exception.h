#pragma once
// Root of every exception the program raises. Each class returns its own
// name from ClassName(), because the program prints that name to the user.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* ClassName() const { return "Exception"; }
    std::string Message() const { return what(); }
};

// Declares an exception class NAME deriving from BASE that reports its own name.
// Message-less construction yields an empty message.
#define KORVEX_DECLARE_EXCEPTION(NAME, BASE)                                         \
    class NAME : public BASE {                                                       \
    public:                                                                          \
        explicit NAME(const std::string& message = std::string()) : BASE(message) {} \
        const char* ClassName() const override { return #NAME; }                     \
    }

// Stream and file errors of the class library.
KORVEX_DECLARE_EXCEPTION(EStreamError, Exception);
KORVEX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KORVEX_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KORVEX_DECLARE_EXCEPTION(EReadError, EStreamError);
KORVEX_DECLARE_EXCEPTION(EWriteError, EStreamError);
KORVEX_DECLARE_EXCEPTION(EConvertError, Exception);
KORVEX_DECLARE_EXCEPTION(ERangeError, Exception);
KORVEX_DECLARE_EXCEPTION(EListError, Exception);
KORVEX_DECLARE_EXCEPTION(EOSError, Exception);
