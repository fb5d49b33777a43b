#pragma once
// Replays a capture into the Data Sniffer tab: a decoder of its own (the
// live one belongs to the port thread) files the records into the same
// tables, so the tab ends as it did live. It knows nothing of the page: it
// says what it has through signals, and the main window routes them to the
// read-outs, the lists and the cell history.
//
// A replay and a live loop must not fill the same tables: the window
// refuses a replay while a port is open (setStartGuard) and interrupts one
// when a port opens or the tab changes.
//
// Threading: window thread only.
#include "replay_controls.h"
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_events.h"
#include "sniffer/sniffer_mailbox.h"

#include <memory>

class AppContext;
class QTableView;

class SnifferReplay : public ReplayControls, private sniffer::SnifferEvents {
    Q_OBJECT
public:
    SnifferReplay(AppContext& ctx, QWidget* parent);
    ~SnifferReplay() override;

    // Takes a row off the bottom of `list` once and sits there.
    void placeUnder(QTableView* list);
    // Follows the list after it was resized.
    void followList(QTableView* list);

signals:
    // Before the first byte: the tables are empty; the tab's read-outs and
    // the cell history are to be emptied too.
    void starting();
    // What the decoder reported since the last time: BMS values for the
    // read-outs, and whether the lists are to show the tables.
    void reported(const sniffer::SnifferMailbox::Pending& pending);
    // A chain ended in the packet the capture stamped `captureMs`.
    void chainReplayed(qint64 captureMs);

private:
    void begin();
    void end();
    void balancerInfoHeader(const sniffer::BalancerInfoHeader& h) override { mailbox_.balancerInfoHeader(h); }
    void cellMeasurementsHeader(const sniffer::CellMeasurementsHeader& h) override { mailbox_.cellMeasurementsHeader(h); }
    void chainFinished() override;

    AppContext& ctx_;
    sniffer::SnifferMailbox mailbox_;
    std::unique_ptr<sniffer::SnifferDecoder> decoder_;
};
