#pragma once
// The main window with its port on a pseudo-terminal, on a chosen tab, for
// the service tools' tests. The poll timer is stopped: tests tick by hand.
#include "shell/diag_form.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTabWidget>
#include <QTimer>

#include <chrono>

namespace testsupport {

struct ServiceWindow {
    PtyPair pty;
    diag_form w;

    explicit ServiceWindow(QWidget* (*tab)(diag_form&))
    {
        const QString path = QString::fromStdString(pty.slavePath());
        SerialLink::setPortLister([path] { return QStringList{path}; });
        w.diag_form_Activated();
        w.comboBox1->setCurrentIndex(0);
        EXPECT_TRUE(waitFor([&] { return w.windowTitle().endsWith(path); }, 3000));
        w.tabControl1->setCurrentWidget(tab(w));
        EXPECT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 3000));
        w.timerBMS->stop();
        pty.read(0, std::chrono::milliseconds(100)); // the mode switch's TEST_CONTROL
    }
    ~ServiceWindow() { SerialLink::setPortLister({}); }

    // The next write of the tool, without its preamble of zeros.
    std::vector<uint8_t> nextFrame(size_t withPreamble)
    {
        auto bytes = pty.read(withPreamble, std::chrono::milliseconds(2000));
        size_t i = 0;
        while (i < bytes.size() && bytes[i] == 0)
            ++i;
        return {bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end()};
    }
    bool silent() { return pty.read(0, std::chrono::milliseconds(150)).empty(); }
};

} // namespace testsupport
