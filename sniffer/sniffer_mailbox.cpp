/*
 * Collects the decoder's events in one Pending under a mutex until the window takes them. deposit
 * stores a value and wakes the window if no wake is outstanding; take empties the mailbox and
 * re-arms that wake.
 */
#include "sniffer/sniffer_mailbox.h"

namespace sniffer {

template <typename F> void SnifferMailbox::deposit(F&& f)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        f(pending_);
        wake = !wakeOutstanding_;
        wakeOutstanding_ = true;
    }
    // Called after the lock is released, so a wake that leads straight to take does not meet a
    // held mutex.
    if (wake && wake_)
        wake_();
}

void SnifferMailbox::balancerInfoHeader(const BalancerInfoHeader& h)
{
    deposit([&](Pending& p) { p.info = h; });
}

void SnifferMailbox::cellMeasurementsHeader(const CellMeasurementsHeader& h)
{
    deposit([&](Pending& p) { p.cells = h; });
}

void SnifferMailbox::chainFinished()
{
    if (!tables_) {
        deposit([](Pending& p) { p.updateList = true; });
        return;
    }
    std::shared_ptr<tester::TablesSnapshot> copy = std::move(spare_);
    if (!copy)
        copy = std::make_shared<tester::TablesSnapshot>();
    copy->take(*tables_, *state_);
    deposit([&](Pending& p) {
        // Never handed out, so this thread may reuse it.
        spare_ = std::const_pointer_cast<tester::TablesSnapshot>(std::move(p.chain));
        p.chain = std::move(copy);
        p.updateList = true;
    });
}

SnifferMailbox::Pending SnifferMailbox::take()
{
    std::lock_guard lock(mutex_);
    Pending out = std::move(pending_);
    // A moved-from optional still counts as filled, so pending_ is replaced to make it empty.
    pending_ = Pending{};
    wakeOutstanding_ = false;
    return out;
}

} // namespace sniffer
