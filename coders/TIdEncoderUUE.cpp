/*
 * Installs the UU alphabet, whose character 0 becomes the fill.
 */
#include "coders/TIdEncoderUUE.h"

TIdEncoderUUE::TIdEncoderUUE(TIdBaseComponent* owner) : TIdEncoder00E(owner) { InstallAlphabet(kUUAlphabet); }
