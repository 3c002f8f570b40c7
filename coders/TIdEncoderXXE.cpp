/*
 * Installs the XX alphabet, whose character 0 becomes the fill.
 */
#include "coders/TIdEncoderXXE.h"

TIdEncoderXXE::TIdEncoderXXE(TIdBaseComponent* owner) : TIdEncoder00E(owner) { InstallAlphabet(kXXAlphabet); }
