/*
 * Configures the 3-to-4 core for base64: standard alphabet and '=' fill.
 */
#include "coders/TIdEncoderMIME.h"

TIdEncoderMIME::TIdEncoderMIME(TIdBaseComponent* owner) : TIdEncoder3to4(owner) {
    SetCodingTable(kBase64Alphabet);
    SetFillChar('=');
}
