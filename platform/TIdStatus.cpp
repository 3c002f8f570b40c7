/*
 * Turns a status and its argument into the text passed to OnStatus handlers; the connection
 * statuses have fixed wording, and the free-text statuses pass the argument through.
 */
#include "platform/TIdStatus.h"

std::string IdStatusText(TIdStatus status, const std::string& argument) {
    switch (status) {
        case TIdStatus::hsResolving:
            return "Resolving hostname " + argument + ".";
        case TIdStatus::hsConnecting:
            return "Connecting to " + argument + ".";
        case TIdStatus::hsConnected:
            return "Connected.";
        case TIdStatus::hsDisconnecting:
            return "Disconnecting.";
        case TIdStatus::hsDisconnected:
            return "Disconnected.";
        case TIdStatus::hsStatusText:
        case TIdStatus::ftpTransfer:
        case TIdStatus::ftpReady:
        case TIdStatus::ftpAborted:
            return argument;
    }
    // Reached only for a value outside the listed enumerators, which then shows its argument
    // unchanged.
    return argument;
}
