/*
 * Keeps a process-wide registry of live mechanisms, guarded by one mutex that also guards each
 * mechanism's list of listeners. A mechanism registers itself on construction. On destruction it
 * leaves the registry and tells each mechanism list that refers to it to drop those entries. A
 * list that dies first calls ForgetEntries, so no mechanism keeps a pointer to it.
 */
#include "smtp/TIdSASL.h"

#include <algorithm>
#include <mutex>

#include "smtp/TIdSASLEntries.h"

namespace {

// The process-wide list of mechanisms. Created on first use, so it exists
// before any mechanism (also one created during static initialisation),
// and never destroyed, so a mechanism freed late still finds it.
struct SASLRegistry {
    std::mutex lock;
    std::vector<TIdSASL*> items;
};

SASLRegistry& Registry() {
    // The registry is deliberately leaked, so a mechanism destroyed during static teardown still
    // finds it.
    static SASLRegistry* r = new SASLRegistry();
    return *r;
}

}  // namespace

TIdSASL::TIdSASL() { Register(); }

TIdSASL::TIdSASL(TIdBaseComponent* owner) : TIdBaseComponent(owner) { Register(); }

void TIdSASL::Register() {
    SASLRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.items.push_back(this);
}

TIdSASL::~TIdSASL() {
    std::vector<TIdSASLEntries*> listeners;
    {
        SASLRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.items.erase(std::remove(r.items.begin(), r.items.end(), this), r.items.end());
        // The listeners are taken under the lock, then notified after it is released.
        listeners.swap(listeners_);
    }
    // Each list deletes every entry pointing at this mechanism.
    for (TIdSASLEntries* e : listeners) e->RemoveByComp(this);
}

std::string TIdSASL::BeginExchange(const std::string&) { return std::string(); }

std::string TIdSASL::ContinueExchange(const std::string&) { return std::string(); }

void TIdSASL::EndExchange() {}

bool TIdSASL::IsOfferedBy(const TStringList* names) const {
    if (!names) return false;
    // IndexOf does the match, as a whole entry with ASCII case ignored.
    return names->IndexOf(MechanismName()) >= 0;
}

std::string TIdSASL::MechanismName() const { return std::string(); }

void TIdSASL::FreeNotification(TIdSASLEntries* entries) {
    std::lock_guard<std::mutex> g(Registry().lock);
    // A list is recorded once, however many of its entries refer to this mechanism.
    if (std::find(listeners_.begin(), listeners_.end(), entries) == listeners_.end()) listeners_.push_back(entries);
}

void TIdSASL::RemoveFreeNotification(TIdSASLEntries* entries) {
    std::lock_guard<std::mutex> g(Registry().lock);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), entries), listeners_.end());
}

std::size_t TIdSASL::LiveCount() {
    SASLRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.items.size();
}

// Called by the list's destructor; it walks every live mechanism under one lock.
void TIdSASL::ForgetEntries(TIdSASLEntries* entries) {
    SASLRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (TIdSASL* s : r.items)
        s->listeners_.erase(std::remove(s->listeners_.begin(), s->listeners_.end(), entries), s->listeners_.end());
}
