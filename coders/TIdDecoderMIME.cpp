/*
 * Sets up the generic 4-to-3 decoder with the encoder's base64 alphabet and '=' as the fill
 * character.
 */
#include "coders/TIdDecoderMIME.h"

#include "coders/TIdEncoderMIME.h"

TIdDecoderMIME::TIdDecoderMIME(TIdBaseComponent* owner) : TIdDecoder4to3(owner) {
    SetCodingTable(TIdEncoderMIME::kBase64Alphabet);
    SetFillChar('=');
}
