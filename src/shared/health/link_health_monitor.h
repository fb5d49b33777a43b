#pragma once
// Link health on the "Battery tester" tab: shows the counts the poll keeps
// (LoopMaster's tester::LinkHealth) as the loop's line under the list and each
// balancer's counts as the tooltip of its row.
//
// Threading: window thread only.
#include "tester/link_health.h"

#include <QObject>

class AppContext;
class QLabel;
class QTableView;

class LinkHealthMonitor : public QObject {
    Q_OBJECT
public:
    LinkHealthMonitor(AppContext& ctx, const tester::LinkHealth& health, QTableView* list, QLabel* status,
                      QObject* parent);

    const tester::LinkHealth& health() const { return health_; }
    // Rewrites the status line now (a timer does it twice a second).
    void showStatus();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    AppContext& ctx_;
    const tester::LinkHealth& health_;
    QTableView* list_;
    QLabel* status_;
};
