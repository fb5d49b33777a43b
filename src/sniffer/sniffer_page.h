#pragma once
// The "Data Sniffer" tab: the group "BMS info" with what the BMS last sent,
// the note about the cell count, and the decoder behind the list. The decoder
// runs on the port thread; what it reports reaches this page through a
// mailbox that never makes the port thread wait (see sniffer/sniffer_mailbox.h).
// A loop at line rate ends about 30 chains a second; the page shows at most
// one batch of news per showIntervalMs, the newest finished chain whole, so
// a loop watched for hours costs the window little.
// Window thread only, apart from the decoder.
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>

class AppContext;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;
namespace tester { struct TablesSnapshot; }

class SnifferPage : public QWidget {
    Q_OBJECT
public:
    // `updateList` renders a finished chain's copy of the tables into the
    // lists, or the tables themselves when given none (the main window's
    // UpdateCellData).
    using UpdateList = std::function<void(const tester::TablesSnapshot* chain)>;
    SnifferPage(AppContext& ctx, QTableView* dataSnifferGridView, UpdateList updateList, QWidget* parent);

    // A refresh costs the window a repaint of the list (a few milliseconds of
    // CPU); twice a second keeps sniffing a loop for hours cheap.
    static constexpr int showIntervalMs = 500;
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
    // The decoder has news: shown now, or when the interval since the last
    // showing is over.
    void onWake();

    AppContext& ctx_;
    UpdateList updateList_;
    QTimer* showTimer_ = nullptr;
    QElapsedTimer lastShown_;
    std::unique_ptr<sniffer::SnifferMailbox> mailbox_;
    std::unique_ptr<sniffer::SnifferDecoder> decoder_;
};
