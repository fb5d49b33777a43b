#include "shared/health/link_health_monitor.h"

#include "shell/app_context.h"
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
    const QString sep = QLocale().groupSeparator();
    return sep.size() == 1 && sep[0].unicode() < 128 ? static_cast<char>(sep[0].unicode()) : ',';
}

} // namespace

LinkHealthMonitor::LinkHealthMonitor(AppContext& ctx, QTableView* list, QLabel* status, QObject* parent)
    : QObject(parent), ctx_(ctx), list_(list), status_(status)
{
    clock_.start();
    list_->viewport()->installEventFilter(this);
    connect(&ctx_.link, &SerialLink::opened, this, &LinkHealthMonitor::startAfresh);
    connect(&ctx_.link, &SerialLink::closed, this, &LinkHealthMonitor::startAfresh);
    auto* timer = new QTimer(this);
    timer->setInterval(statusEveryMs);
    connect(timer, &QTimer::timeout, this, &LinkHealthMonitor::showStatus);
    timer->start();
    ctx_.dispatcher.setLinkHealth(this);
    showStatus();
}

LinkHealthMonitor::~LinkHealthMonitor() { ctx_.dispatcher.setLinkHealth(nullptr); }

void LinkHealthMonitor::startAfresh()
{
    health_.reset();
    showStatus();
}

void LinkHealthMonitor::querySent(tester::Query q, size_t bytes, int numCells)
{
    if (q == tester::Query::None)
        return;
    // Only measurement and calibration chains owe one record per known balancer.
    health_.querySent(nowUs(), bytes, q == tester::Query::BalancerInfo ? 0 : numCells);
}

void LinkHealthMonitor::feed(std::span<const uint8_t> bytes) { health_.feed(bytes, nowUs()); }

void LinkHealthMonitor::showStatus()
{
    status_->setText(QString::fromStdString(tester::loopStatusLine(health_.loop(), groupSeparator())));
}

bool LinkHealthMonitor::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == list_->viewport() && e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int row = list_->rowAt(help->pos().y());
        const int id = row + 1;
        if (row >= 0 && id <= ctx_.state.numCells) {
            QToolTip::showText(help->globalPos(),
                               QString::fromStdString(tester::balancerToolTip(id, health_.balancer(id), groupSeparator())),
                               list_->viewport());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QObject::eventFilter(watched, e);
}
