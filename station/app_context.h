#pragma once
// The state a loop shares, created once by the main window (or by the
// headless loop of a command-line program) and handed to its parts by
// reference. Core objects (tables, flags, assembly) are plain C++; the serial
// link is the only Qt object here. What only the window needs lives in the
// window (src/shared/globals.h).
//
// Threading: `state` and `tables` are shared with the port thread (atomics and
// the table mutex); `assembler` and `dispatcher` run on the port thread only.
#include "bus/bus_state.h"
#include "bus/frame_assembler.h"
#include "bus/receive_dispatcher.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "link/serial_link.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <functional>

class AppContext {
public:
    AppContext()
    {
        link.setReceiveHandler([this](std::span<const uint8_t> bytes) { dispatcher.serialPort1_DataReceived(bytes); });
    }
    ~AppContext() { shutdown(); }

    // Stops the hand-overs first, then the port thread.
    void shutdown()
    {
        shuttingDown = true;
        link.shutdown();
    }
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    bus::BusState state;
    bus::BalancerTables tables;
    SerialLink link;
    bus::BusSender sender{link, state};
    bus::FrameAssembler assembler{state, tables};
    bus::ReceiveDispatcher dispatcher{state, assembler, link};

    // Runs fn on the window thread and waits for it (a synchronous hand-over
    // from the port thread). On the window thread it runs at once. Once the
    // application shuts down, hand-overs are dropped so the port thread can
    // never block shutdown.
    void runOnWindowThread(const std::function<void()>& fn)
    {
        auto* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) {
            fn();
            return;
        }
        if (shuttingDown)
            return;
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
    }
    // The same without waiting.
    void postToWindowThread(std::function<void()> fn)
    {
        if (auto* app = QCoreApplication::instance(); app && !shuttingDown)
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }

    std::atomic<bool> shuttingDown{false};
};
