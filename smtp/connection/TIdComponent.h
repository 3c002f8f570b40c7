#pragma once
// Base of the network components: status and work notifications.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/TIdBaseComponent.h"
#include "platform/TIdStatus.h"

enum class TWorkMode { wmRead, wmWrite };

using TNotifyEvent = std::function<void(TIdBaseComponent* Sender)>;
using TWorkEvent = std::function<void(TIdBaseComponent* ASender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;
using TWorkBeginEvent = std::function<void(TIdBaseComponent* ASender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using TWorkEndEvent = std::function<void(TIdBaseComponent* ASender, TWorkMode AWorkMode)>;

class TIdComponent : public TIdBaseComponent {
public:
    TIdComponent() = default;
    explicit TIdComponent(TIdBaseComponent* owner) : TIdBaseComponent(owner) {}

    TIdStatusEvent OnStatus;
    TWorkEvent OnWork;
    TWorkBeginEvent OnWorkBegin;
    TWorkEndEvent OnWorkEnd;

    // Fires OnStatus (when assigned) with this component as sender and the
    // status's fixed text formatted with argument (IdStatusText).
    void DoStatus(TIdStatus status, const std::string& argument = std::string());
    // Work notifications; each fires its event when assigned.
    void BeginWork(TWorkMode mode, std::int64_t countMax = 0);
    void DoWork(TWorkMode mode, std::int64_t count);
    void EndWork(TWorkMode mode);

    // The component's free-use tag.
    int Tag() const { return tag_; }
    void SetTag(int v) { tag_ = v; }

private:
    int tag_ = 0;
};
