#pragma once
// Shared pieces of the BMS tester tab's tests: waiting with the window's
// events flowing, opening a context's link on a pseudo-terminal, and a
// scripted BMS on the master side of that terminal.
#include "station/app_context.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <chrono>
#include <functional>
#include <vector>

namespace bmstest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

using testsupport::pump;
using testsupport::waitFor;

inline bool openOn(AppContext& ctx, const std::string& path)
{
    QSignalSpy opened(&ctx.link, &SerialLink::opened);
    ctx.link.open(QString::fromStdString(path));
    return waitFor([&] { return opened.count() == 1; }, 3000);
}

inline constexpr size_t preambleSize = 10;

// A BMS on the master side of a pty: sends its queries and takes in the
// bank's answers.
class BmsPeer {
public:
    BmsPeer(testsupport::PtyPair& pty, AppContext& tool) : pty_(pty), tool_(tool) {}

    // The query with `slots` request slots; the answer carries `records`
    // records of `recordSize` bytes. Returns the whole answer, or what came
    // within the time limit. The tool's port thread has finished the batch
    // and its hand-overs to the window have been handled on return.
    Bytes ask(const Bytes& query, size_t expected)
    {
        pty_.write(query);
        Bytes answer = pty_.read(expected, 3000ms);
        tool_.link.sync();
        QCoreApplication::processEvents();
        return answer;
    }

    static Bytes infoQuery() { return bus::queryBalancerInfo(); }

    // QUERY_CELL_MEASUREMENTS with one request slot per balancer 1..n.
    static Bytes measurementQuery(int n, int16_t bmsCurrent = 0, uint16_t systemVoltage = 132)
    {
        Bytes q = bus::queryCellMeasurementsHeader(3300, bmsCurrent, systemVoltage, 0);
        if (n == 0) {
            q[q.size() - 2] = 0;
            bus::calcCRC(q.data(), q.size() - 1);
        }
        for (int id = 1; id <= n; ++id) {
            const auto s = bus::requestSlot(bus::RECORD_CELL_MEASUREMENT, 0, id, nullptr, id == n);
            q.insert(q.end(), s.begin(), s.end());
        }
        return q;
    }
    static size_t infoAnswerSize(int balancers) { return preambleSize + 22 + 32 * static_cast<size_t>(balancers); }
    static size_t measurementAnswerSize(int balancers)
    {
        return preambleSize + bus::queryCellMeasurementsHeader(0, 0, 0, 0).size() + 12 * static_cast<size_t>(balancers);
    }

    Bytes askInfo(int balancers) { return ask(infoQuery(), infoAnswerSize(balancers)); }
    Bytes askMeasurements(int balancers) { return ask(measurementQuery(balancers), measurementAnswerSize(balancers)); }

private:
    testsupport::PtyPair& pty_;
    AppContext& tool_;
};

} // namespace bmstest
