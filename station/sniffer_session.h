#pragma once
// The data sniffer for a script: the application's port and receive path
// (AppContext) in the "Data Sniffer" tab's mode, which writes every batch
// straight back to the device (the loop passes through the tool) and decodes
// it, with the tab's mailbox between the port thread and this one. Each
// finished chain is kept with the BMS values of its headers until taken,
// and `onChange` is called so a waiter on another thread can look again.
//
// QtCore only. Threading: create, open and destroy it on the thread that
// runs its event loop; take() and status() from any thread.
#include "plans/runner.h"
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"
#include "station/app_context.h"
#include "station/loop_args.h"
#include "station/loop_modes.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class SnifferSession : public QObject {
    Q_OBJECT
public:
    struct Chain {
        uint64_t number = 0;   // chains taken since the port opened, from 1
        int64_t atUs = 0;      // since the session began
        plans::LoopView view;  // the balancers as the chain left the tables
        std::optional<sniffer::BalancerInfoHeader> info;     // the BMS's newest of each
        std::optional<sniffer::CellMeasurementsHeader> cells;
    };
    enum class Port { Opening, Open, Failed, Lost, Closed };
    struct Status {
        Port port = Port::Opening;
        std::string name;
        std::string text;
        uint64_t dropped = 0;  // chains not taken before the queue was full
    };
    // Finished chains kept for a reader that does not keep up.
    static constexpr size_t queueLimit = 1000;

    // The port (args.port) or the simulated loop with a BMS polling through
    // the tool (args.simulated).
    SnifferSession(const linkargs::LoopArgs& args, std::function<void()> onChange);
    ~SnifferSession() override;

    void open();
    void close();

    // Any thread.
    std::optional<Chain> take();
    Status status() const;

private:
    void onWake();
    void setPort(Port port);
    void changed() { if (changed_) changed_(); }

    AppContext ctx_;
    LoopModes modes_{ctx_.state, ctx_.tables, ctx_.sender};
    std::unique_ptr<sniffer::SnifferMailbox> mailbox_;
    std::unique_ptr<sniffer::SnifferDecoder> decoder_;
    std::function<void()> changed_;
    QString portName_;
    QElapsedTimer clock_;
    std::optional<sniffer::BalancerInfoHeader> info_;
    std::optional<sniffer::CellMeasurementsHeader> cells_;
    bool closed_ = false;

    mutable std::mutex mutex_;
    Status status_;
    std::deque<Chain> chains_;
    uint64_t count_ = 0;
};
