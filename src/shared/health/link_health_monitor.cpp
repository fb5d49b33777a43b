/*
 * Writes the loop's counts into a label and a balancer's counts into a tooltip. Both texts are
 * built from health_ when they are shown, with no copy kept here: the timer and the link's opened
 * and closed signals rewrite the label, and tooltip events caught on the list's viewport look up
 * the row under the mouse. The health counts, list and label are not owned and must stay alive
 * while the timer runs.
 */
#include "shared/health/link_health_monitor.h"

#include "station/app_context.h"
#include "bus/commands.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QTableView>
#include <QTimer>
#include <QToolTip>

namespace {

constexpr int statusEveryMs = 500;

char groupSeparator()
{
    // The result is a single char, so a separator outside ASCII, such as a no-break space, becomes
    // a comma.
    const QString sep = QLocale().groupSeparator();
    return sep.size() == 1 && sep[0].unicode() < 128 ? static_cast<char>(sep[0].unicode()) : ',';
}

} // namespace

LinkHealthMonitor::LinkHealthMonitor(AppContext& ctx, const tester::LinkHealth& health, QTableView* list,
                                     QLabel* status, QObject* parent)
    : QObject(parent), ctx_(ctx), health_(health), list_(list), status_(status)
{
    list_->viewport()->installEventFilter(this);
    // The counts start again when a port opens or closes.
    connect(&ctx_.link, &SerialLink::opened, this, &LinkHealthMonitor::showStatus);
    connect(&ctx_.link, &SerialLink::closed, this, &LinkHealthMonitor::showStatus);
    auto* timer = new QTimer(this);
    timer->setInterval(statusEveryMs);
    connect(timer, &QTimer::timeout, this, &LinkHealthMonitor::showStatus);
    timer->start();
    showStatus();
}

void LinkHealthMonitor::showStatus()
{
    status_->setText(QString::fromStdString(tester::loopStatusLine(health_.loop(), groupSeparator())));
}

bool LinkHealthMonitor::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == list_->viewport() && e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int row = list_->rowAt(help->pos().y());
        // rowAt() gives -1 below the last row; balancers count from 1, so row 0 is balancer 1.
        const int id = row + 1;
        if (row >= 0 && id <= ctx_.state.numCells) {
            QToolTip::showText(help->globalPos(),
                               QString::fromStdString(tester::balancerToolTip(id, health_.balancer(id), groupSeparator())),
                               list_->viewport());
        } else {
            QToolTip::hideText();
        }
        // Consumed, so the view does not go on to show a tooltip of its own.
        return true;
    }
    return QObject::eventFilter(watched, e);
}
