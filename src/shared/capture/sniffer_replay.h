#pragma once
// Replays a capture into the Data Sniffer tab: a decoder of its own (the
// live one belongs to the port thread) files the records into the same
// tables and reports to the same read-outs and list, so the tab ends as it
// did live. The tab's state is emptied first, as on entering the tab.
//
// Threading: window thread only.
#include "replay_controls.h"
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"

#include <memory>

class AppContext;
class QTableView;
class SnifferPage;

class SnifferReplay : public ReplayControls {
    Q_OBJECT
public:
    SnifferReplay(AppContext& ctx, SnifferPage& page, QWidget* parent);
    ~SnifferReplay() override;

    // Takes a row off the bottom of `list` once and sits there.
    void placeUnder(QTableView* list);
    // Follows the list after it was resized.
    void followList(QTableView* list);

private:
    void begin();
    void end();

    AppContext& ctx_;
    SnifferPage& page_;
    sniffer::SnifferMailbox mailbox_;
    std::unique_ptr<sniffer::SnifferDecoder> decoder_;
};
