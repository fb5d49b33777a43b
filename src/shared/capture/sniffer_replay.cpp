#include "sniffer_replay.h"

#include "station/app_context.h"

#include <QCheckBox>
#include <QTableView>

SnifferReplay::SnifferReplay(AppContext& ctx, QWidget* parent)
    : ReplayControls([this] { begin(); },
                     [this](std::span<const uint8_t> bytes) {
                         decoder_->feed(bytes);
                         // Each slice shows where the replay has got to; the
                         // mailbox keeps only the newest values.
                         if (auto p = mailbox_.take(); !p.empty())
                             emit reported(p);
                     },
                     [this] { end(); }, parent),
      ctx_(ctx)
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
    mailbox_.take();
    emit starting();
    decoder_ = std::make_unique<sniffer::SnifferDecoder>(ctx_.state, ctx_.tables, static_cast<sniffer::SnifferEvents&>(*this));
    // The hex dump of a fast replay would only flood the console.
    decoder_->setTraceEnabled(cbRecordedPace->isChecked());
    emit reported({std::nullopt, std::nullopt, true});
}

void SnifferReplay::end()
{
    if (auto p = mailbox_.take(); !p.empty())
        emit reported(p);
}

void SnifferReplay::chainFinished()
{
    mailbox_.chainFinished();
    // The plot's time is when the loop sent the chain, not when it is replayed.
    emit chainReplayed(packetTimeMs());
}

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
