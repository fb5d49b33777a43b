#pragma once
// Link health on the "Battery tester" tab: counts what comes back for every
// query of the poll tick (tester::LinkHealth), shows the loop's line under
// the list and each balancer's counts as the tooltip of its row. The counters
// start again whenever a port opens or closes.
//
// Threading: the bytes arrive on the port thread (feed); everything else runs
// on the window thread.
#include "bus/receive_dispatcher.h"
#include "tester/link_health.h"
#include "tester/poll_decision.h"

#include <QElapsedTimer>
#include <QObject>

class AppContext;
class QLabel;
class QTableView;

class LinkHealthMonitor : public QObject, public bus::ByteConsumer {
    Q_OBJECT
public:
    LinkHealthMonitor(AppContext& ctx, QTableView* list, QLabel* status, QObject* parent);
    ~LinkHealthMonitor() override;

    // The poll tick sent query `q`, `bytes` long on the wire (preamble
    // included), for balancers 1..numCells.
    void querySent(tester::Query q, size_t bytes, int numCells);
    void feed(std::span<const uint8_t> bytes) override;

    const tester::LinkHealth& health() const { return health_; }
    // Rewrites the status line now (a timer does it twice a second).
    void showStatus();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    int64_t nowUs() const { return clock_.nsecsElapsed() / 1000; }
    void startAfresh();

    AppContext& ctx_;
    QTableView* list_;
    QLabel* status_;
    tester::LinkHealth health_;
    QElapsedTimer clock_;
};
