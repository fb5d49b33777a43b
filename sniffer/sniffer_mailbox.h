#pragma once
// Hands the decoder's results from the port thread to the window thread
// without ever waiting for the window: the newest BMS info per header kind
// replaces an older one not yet shown, at most one list update is pending,
// and the window is woken once per batch of news, not once per event.
//
// A mailbox given the tables copies them at the end of each chain, on the
// port thread, before the next byte is decoded: the window renders that copy,
// so the list shows exactly one finished chain even when the next
// QUERY_BALANCER_INFO (which empties the count) or part of the next chain has
// been decoded by the time the window gets to it. Newer chains replace older
// ones not yet taken.
//
// Threading: the SnifferEvents side runs on the port thread (the decoder's
// thread), take() on the window thread; both hold a small mutex only to swap a
// few values. `wake` runs on the decoder's thread when news arrives and no
// wake is outstanding; it must only post, never wait.
#include "bus/bus_state.h"
#include "bus/records.h"
#include "sniffer/sniffer_events.h"
#include "tester/poll_cycle.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace sniffer {

class SnifferMailbox : public SnifferEvents {
public:
    struct Pending {
        std::optional<BalancerInfoHeader> info;
        std::optional<CellMeasurementsHeader> cells;
        bool updateList = false;
        // With updateList, when the mailbox copies the tables: the rows and
        // the count the newest finished chain left.
        std::shared_ptr<const tester::TablesSnapshot> chain{};
        bool empty() const { return !info && !cells && !updateList; }
    };

    explicit SnifferMailbox(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
    SnifferMailbox(const bus::BalancerTables& tables, const bus::BusState& state, std::function<void()> wake)
        : wake_(std::move(wake)), tables_(&tables), state_(&state) {}

    void balancerInfoHeader(const BalancerInfoHeader& h) override;
    void cellMeasurementsHeader(const CellMeasurementsHeader& h) override;
    void chainFinished() override;

    // Everything that arrived since the last take; re-arms the wake.
    Pending take();

private:
    template <typename F> void deposit(F&& f);

    std::function<void()> wake_;
    const bus::BalancerTables* tables_ = nullptr;
    const bus::BusState* state_ = nullptr;
    std::mutex mutex_;
    Pending pending_;
    bool wakeOutstanding_ = false;
    // Decoder's thread only: a copy that was replaced before the window took
    // it, so nobody else holds it; the next chain end reuses it.
    std::shared_ptr<tester::TablesSnapshot> spare_;
};

} // namespace sniffer
