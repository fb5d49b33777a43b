#pragma once
// The "Data Sniffer" tab: the group "BMS info" with what the BMS last sent,
// the note about the cell count, and the decoder behind the list. The decoder
// runs on the port thread; what it reports reaches this page through a
// mailbox that never makes the port thread wait (see sniffer/sniffer_mailbox.h).
// Window thread only, apart from the decoder.
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"

#include <QWidget>

#include <functional>
#include <memory>

class AppContext;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTableView;

class SnifferPage : public QWidget {
    Q_OBJECT
public:
    // `updateList` renders the tables into the lists (the main window's
    // UpdateCellData).
    SnifferPage(AppContext& ctx, QTableView* dataSnifferGridView, std::function<void()> updateList, QWidget* parent);
    ~SnifferPage() override;

    // The six BMS read-outs go empty (leaving for a general tab).
    void clearReadouts();
    // "Status" and its caption are hidden at first showing.
    void hideRiskyTools();
    // Shows whatever the decoder has reported and not yet been shown.
    void showPending();
    // Shows what another decoder reported (a capture's replay).
    void show(const sniffer::SnifferMailbox::Pending& p);

    QGroupBox* groupBox7 = nullptr;
    QLineEdit* tbSnifferBMSSerial = nullptr;
    QLineEdit* tbSnifferBMSpid = nullptr;
    QLineEdit* tbSnifferBMSv = nullptr;
    QLineEdit* tbSnifferBMSa = nullptr;
    QLineEdit* tbSnifferBMSsetpoint = nullptr;
    QLineEdit* tbSnifferBMSstatus = nullptr;
    QLabel* labelStatus = nullptr;
    QLabel* label34 = nullptr;

private:
    AppContext& ctx_;
    std::function<void()> updateList_;
    std::unique_ptr<sniffer::SnifferMailbox> mailbox_;
    std::unique_ptr<sniffer::SnifferDecoder> decoder_;
};
