#pragma once
// The battery tester's loop without a window, for the command-line programs:
// the application's port, receive path and poll (the same AppContext set,
// PollCycle and LoopMaster as the window), in the "Battery tester" tab's
// mode, with the one-second poll timer, the updater's driver, and the way
// the window starts polling after a port opens: the battery tester's mode
// entered (LoopModes: the mode pause, then test mode ended, then the first
// tick).
//
// QtCore only. Threading: the thread that creates it (a program's main
// thread) is its "window thread".
#include "station/loop_args.h"
#include "station/loop_master.h"
#include "station/loop_modes.h"
#include "station/updater_driver.h"
#include "station/app_context.h"
#include "tester/poll_cycle.h"

#include <QObject>
#include <QString>

class HeadlessLoop : public QObject {
    Q_OBJECT
public:
    explicit HeadlessLoop(const linkargs::LoopArgs& args, QObject* parent = nullptr);
    ~HeadlessLoop() override;

    // The port as SerialLink knows it ("Simulated loop" for --simulated).
    QString portName() const { return portName_; }
    // Opens the port; polling starts after the mode pause (polling()).
    void open() { ctx.link.open(portName_); }
    // Stops the poll and closes the port on its thread.
    void shutdown();

    AppContext ctx;
    tester::PollCycle poll{ctx.state, ctx.tables, ctx.sender};
    LoopMaster loop{ctx.link, ctx.dispatcher, poll};
    UpdaterDriver updater{ctx.state, ctx.tables, ctx.sender};
    LoopModes modes{ctx.state, ctx.tables, ctx.sender};

signals:
    // The first poll tick is due: the loop is in the tester's mode.
    void polling();

private:
    QString portName_;
    int sysVoltageIndex_ = -1;
};
