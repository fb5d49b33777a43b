#include "sniffer_page.h"

#include "station/app_context.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {

// One decimal with digit grouping, in the user's locale.
QString n1(double v) { return QLocale().toString(v, 'f', 1); }

// A box repaints on every setText; most values stay the same between chains.
void setIfChanged(QLineEdit* box, const QString& text)
{
    if (box->text() != text)
        box->setText(text);
}

} // namespace

SnifferPage::SnifferPage(AppContext& ctx, QTableView* dataSnifferGridView, UpdateList updateList, QWidget* parent)
    : QWidget(parent), ctx_(ctx), updateList_(std::move(updateList))
{
    setObjectName("snifferPage");
    setGeometry(0, 0, 256, 142);

    groupBox7 = new QGroupBox(tr("BMS info"), this);
    groupBox7->setObjectName("groupBox7");
    groupBox7->setGeometry(6, 2, 246, 140);
    struct Row {
        const char* caption;
        const char* box;
        const char* unit;
        QLineEdit** field;
    };
    constexpr size_t rowCount = 6;
    const Row rows[rowCount] = {
        {QT_TR_NOOP("Serial"), "tbSnifferBMSSerial", "", &tbSnifferBMSSerial},
        {QT_TR_NOOP("PID"), "tbSnifferBMSpid", "", &tbSnifferBMSpid},
        {QT_TR_NOOP("System Vbat"), "tbSnifferBMSv", "V", &tbSnifferBMSv},
        {QT_TR_NOOP("BMS Current"), "tbSnifferBMSa", "A", &tbSnifferBMSa},
        {QT_TR_NOOP("Balancer Setpoint"), "tbSnifferBMSsetpoint", "mV", &tbSnifferBMSsetpoint},
        {QT_TR_NOOP("Status"), "tbSnifferBMSstatus", "", &tbSnifferBMSstatus},
    };
    // The caption column is as wide as its longest caption ("Balancer
    // Setpoint" must not run under its box); the boxes take what is left of
    // the group, which the recording panel beside it keeps from growing.
    constexpr int captionX = 8, gap = 3, unitWidth = 26, groupWidth = 246;
    QLabel* captions[rowCount];
    int captionWidth = 0;
    for (size_t i = 0; i < rowCount; ++i) {
        captions[i] = new QLabel(tr(rows[i].caption), groupBox7);
        captions[i]->setObjectName(QStringLiteral("label") + rows[i].box);
        captionWidth = std::max(captionWidth, captions[i]->sizeHint().width());
    }
    const int boxX = captionX + captionWidth + gap;
    const int unitX = groupWidth - unitWidth - 4;
    const int boxWidth = unitX - gap - boxX;
    int y = 16;
    for (size_t i = 0; i < rowCount; ++i) {
        const Row& r = rows[i];
        QLabel* caption = captions[i];
        caption->setGeometry(captionX, y + 2, captionWidth, 18);
        auto* box = new QLineEdit(groupBox7);
        box->setObjectName(r.box);
        box->setReadOnly(true);
        box->setGeometry(boxX, y, boxWidth, 20);
        *r.field = box;
        if (*r.unit) {
            auto* unit = new QLabel(r.unit, groupBox7);
            unit->setObjectName(QStringLiteral("unit") + r.box);
            unit->setGeometry(unitX, y + 2, unitWidth, 18);
        }
        if (r.field == &tbSnifferBMSstatus)
            labelStatus = caption;
        y += 20;
    }

    label34 = new QLabel(tr("*Datasniffer supports a maximum readout of 160 cells, more might produce unexpected results"),
                         parent);
    label34->setObjectName("label34");
    label34->setWordWrap(true);
    label34->setGeometry(8, 141, 555, 28);

    dataSnifferGridView->verticalHeader()->setFixedWidth(27);
    const int widths[] = {70, 60, 80, 80, 60, 100, 100, 60, 260};
    for (int c = 0; c < 9; ++c)
        dataSnifferGridView->setColumnWidth(c, widths[c]);

    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    connect(showTimer_, &QTimer::timeout, this, &SnifferPage::showPending);

    // The port thread only posts; the queued call is dropped if the page has
    // gone. The mailbox wakes again only after showPending has taken its news.
    QPointer<SnifferPage> self(this);
    mailbox_ = std::make_unique<sniffer::SnifferMailbox>(ctx_.tables, ctx_.state, [self] {
        QMetaObject::invokeMethod(self.data(), [self] { if (self) self->onWake(); }, Qt::QueuedConnection);
    });
    decoder_ = std::make_unique<sniffer::SnifferDecoder>(ctx_.state, ctx_.tables, *mailbox_);
    ctx_.dispatcher.setSniffer(decoder_.get());
}

SnifferPage::~SnifferPage()
{
    ctx_.dispatcher.setSniffer(nullptr);
    // A batch that started with the decoder finishes with it.
    ctx_.link.sync();
}

void SnifferPage::onWake()
{
    if (showTimer_->isActive())
        return;
    const qint64 since = lastShown_.isValid() ? lastShown_.elapsed() : showIntervalMs;
    if (since >= showIntervalMs)
        showPending();
    else
        showTimer_->start(static_cast<int>(showIntervalMs - since));
}

void SnifferPage::showPending()
{
    showTimer_->stop();
    lastShown_.start();
    sniffer::SnifferMailbox::Pending p = mailbox_->take();
    // Decoded just before the tab was left: the lists belong to another tab now.
    if (!ctx_.state.bSniffer)
        return;
    show(p);
}

void SnifferPage::show(const sniffer::SnifferMailbox::Pending& p)
{
    if (p.info) {
        setIfChanged(tbSnifferBMSpid, QString::fromStdString(p.info->pid));
        setIfChanged(tbSnifferBMSSerial, QString::fromStdString(p.info->serial)); // UTF-8, as the list shows it
    }
    if (p.cells) {
        setIfChanged(tbSnifferBMSstatus, QString::fromStdString(p.cells->status));
        setIfChanged(tbSnifferBMSsetpoint, QString::number(p.cells->setpointMv));
        setIfChanged(tbSnifferBMSv, n1(p.cells->systemVbat));
        setIfChanged(tbSnifferBMSa, n1(p.cells->bmsCurrent));
    }
    if (p.updateList && updateList_)
        updateList_(p.chain.get());
}

void SnifferPage::clearReadouts()
{
    for (QLineEdit* box : {tbSnifferBMSSerial, tbSnifferBMSpid, tbSnifferBMSstatus, tbSnifferBMSv, tbSnifferBMSa,
                           tbSnifferBMSsetpoint})
        box->clear();
}

void SnifferPage::hideRiskyTools()
{
    labelStatus->hide();
    tbSnifferBMSstatus->hide();
}
