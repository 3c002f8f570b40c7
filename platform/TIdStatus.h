#pragma once
// Status notifications of the network components and the message writer.
#include <functional>
#include <string>

#include "platform/TIdBaseComponent.h"

enum class TIdStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    ftpTransfer,
    ftpReady,
    ftpAborted,
};

// (ASender, AStatus, AStatusText): the reporting object, the status and its
// formatted text.
using TIdStatusEvent =
    std::function<void(TIdBaseComponent* ASender, TIdStatus AStatus, const std::string& AStatusText)>;

// The fixed text of a status with its one argument filled in:
// "Resolving hostname %s.", "Connecting to %s.", "Connected.",
// "Disconnecting.", "Disconnected.", and "%s" for the free-text values.
std::string IdStatusText(TIdStatus status, const std::string& argument = std::string());
