/*
 * Links an entry's mechanism to its list for free notification when both exist.
 */
#include "smtp/TIdSASLListEntry.h"

#include "smtp/TIdSASL.h"

void TIdSASLListEntry::SetSASL(TIdSASL* value) {
    sasl_ = value;
    if (sasl_ && collection_) sasl_->FreeNotification(collection_);
}

std::string TIdSASLListEntry::DisplayName() const { return sasl_ ? sasl_->MechanismName() : "TIdSASLListEntry"; }
