/*
 * Builds the UU encoder: its constructor gives the shared UU/XX block writer a factory that makes
 * a fresh TIdEncoderUUE for each encoding.
 */
#include "writer/encoders/TIdMessageEncoderUUE.h"

#include "coders/TIdEncoderUUE.h"

namespace {
std::unique_ptr<TIdEncoder00E> MakeLineEncoder() { return std::make_unique<TIdEncoderUUE>(); }
}  // namespace

TIdMessageEncoderUUE::TIdMessageEncoderUUE(TIdBaseComponent* owner) : TIdMessageEncoderUUEBase(owner) {
    SetLineEncoderClass(&MakeLineEncoder);
}

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderUUE::Create(TIdBaseComponent* owner) {
    return std::make_unique<TIdMessageEncoderUUE>(owner);
}
