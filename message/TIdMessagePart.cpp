/*
 * Copies a part's two header lists, skipping self-assignment.
 */
#include "message/TIdMessagePart.h"

void TIdMessagePart::Assign(const TIdMessagePart& source) {
    if (&source == this) return;
    partHeaders_.Assign(source.partHeaders_);
    extraHeaders_.Assign(source.extraHeaders_);
}
