/*
 * Each notifier calls its event only when one is assigned, passing this component as sender; with
 * no handler the call does nothing. DoStatus formats the status text through IdStatusText.
 */
#include "smtp/connection/TIdComponent.h"

void TIdComponent::DoStatus(TIdStatus status, const std::string& argument) {
    if (OnStatus) OnStatus(this, status, IdStatusText(status, argument));
}

void TIdComponent::BeginWork(TWorkMode mode, std::int64_t countMax) {
    if (OnWorkBegin) OnWorkBegin(this, mode, countMax);
}

void TIdComponent::DoWork(TWorkMode mode, std::int64_t count) {
    if (OnWork) OnWork(this, mode, count);
}

void TIdComponent::EndWork(TWorkMode mode) {
    if (OnWorkEnd) OnWorkEnd(this, mode);
}
