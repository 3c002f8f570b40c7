/*
 * Builds the XX encoder: its constructor gives the shared UU/XX block writer a factory that makes
 * a fresh TIdEncoderXXE for each encoding.
 */
#include "writer/encoders/TIdMessageEncoderXXE.h"

#include "coders/TIdEncoderXXE.h"

namespace {
std::unique_ptr<TIdEncoder00E> MakeLineEncoder() { return std::make_unique<TIdEncoderXXE>(); }
}  // namespace

TIdMessageEncoderXXE::TIdMessageEncoderXXE(TIdBaseComponent* owner) : TIdMessageEncoderUUEBase(owner) {
    SetLineEncoderClass(&MakeLineEncoder);
}

std::unique_ptr<TIdMessageEncoder> TIdMessageEncoderXXE::Create(TIdBaseComponent* owner) {
    return std::make_unique<TIdMessageEncoderXXE>(owner);
}
