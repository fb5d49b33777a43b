#include "sniffer_replay.h"

#include "shell/app_context.h"
#include "sniffer/sniffer_page.h"

#include <QCheckBox>
#include <QTableView>

SnifferReplay::SnifferReplay(AppContext& ctx, SnifferPage& page, QWidget* parent)
    : ReplayControls([this] { begin(); },
                     [this](std::span<const uint8_t> bytes) {
                         decoder_->feed(bytes);
                         // Each slice shows where the replay has got to; the
                         // mailbox keeps only the newest values.
                         page_.show(mailbox_.take());
                     },
                     [this] { end(); }, parent),
      ctx_(ctx), page_(page)
{
    setObjectName("snifferReplay");
}

SnifferReplay::~SnifferReplay() { stopReplay(); }

void SnifferReplay::begin()
{
    // From an empty tab, as the live decode started when the tab was entered.
    {
        std::lock_guard lock(ctx_.tables.mutex);
        ctx_.tables.clearData();
    }
    ctx_.state.numCells = 0;
    page_.clearReadouts();
    mailbox_.take();
    decoder_ = std::make_unique<sniffer::SnifferDecoder>(ctx_.state, ctx_.tables, mailbox_);
    // The hex dump of a fast replay would only flood the console.
    decoder_->setTraceEnabled(cbRecordedPace->isChecked());
    page_.show({std::nullopt, std::nullopt, true});
}

void SnifferReplay::end() { page_.show(mailbox_.take()); }

void SnifferReplay::placeUnder(QTableView* list)
{
    QRect g = list->geometry();
    g.setHeight(g.height() - rowHeight - 4);
    list->setGeometry(g);
    followList(list);
}

void SnifferReplay::followList(QTableView* list)
{
    const QRect g = list->geometry();
    setGeometry(g.x(), g.bottom() + 5, g.width(), rowHeight);
}
