#pragma once
// Hands the decoder's results from the port thread to the window thread
// without ever waiting for the window: the newest BMS info per header kind
// replaces an older one not yet shown, at most one list update is pending,
// and the window is woken once per batch of news, not once per event.
//
// Threading: the SnifferEvents side runs on the port thread, take() on the
// window thread; both hold a small mutex only to copy a few short values.
// `wake` runs on the port thread when news arrives and no wake is
// outstanding; it must only post, never wait.
#include "sniffer/sniffer_events.h"

#include <functional>
#include <mutex>
#include <optional>

namespace sniffer {

class SnifferMailbox : public SnifferEvents {
public:
    struct Pending {
        std::optional<BalancerInfoHeader> info;
        std::optional<CellMeasurementsHeader> cells;
        bool updateList = false;
        bool empty() const { return !info && !cells && !updateList; }
    };

    explicit SnifferMailbox(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    void balancerInfoHeader(const BalancerInfoHeader& h) override;
    void cellMeasurementsHeader(const CellMeasurementsHeader& h) override;
    void chainFinished() override;

    // Everything that arrived since the last take; re-arms the wake.
    Pending take();

private:
    template <typename F> void deposit(F&& f);

    std::function<void()> wake_;
    std::mutex mutex_;
    Pending pending_;
    bool wakeOutstanding_ = false;
};

} // namespace sniffer
