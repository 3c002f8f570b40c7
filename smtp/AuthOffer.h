#pragma once
// Reading the mechanisms a server offers in its EHLO capability lines.
#include <memory>
#include <string>

#include "platform/TStringList.h"

// The mechanism names of the lines that begin with tag + " " or tag + "="
// (ASCII case ignored; the older «AUTH=LOGIN» form included), in upper
// case, each once, in the order first seen. Null for null lines.
std::unique_ptr<TStringList> ParseAuthOffer(const TStringList* lines, const std::string& tag);
