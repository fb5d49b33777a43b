// A recorded-style BMS session through the decoder, compared with the rows
// and BMS info it must produce. Set KVST_UPDATE_GOLDEN=1 to rewrite the
// expected file after a deliberate change, and review the diff.
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"
#include "tester/cell_lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Without KVST_TEST_DATA the path is relative, so the test finds its files only when run from the
// directory that holds tests.
std::string dataPath(const char* name)
{
    const char* dir = std::getenv("KVST_TEST_DATA");
    return std::string(dir ? dir : "tests") + "/sniffer/golden/" + name;
}

// Reads bytes as hex words separated by white space. A # counts as a comment only in the first
// column; a later word that is not hex makes stoul throw. A file that cannot be opened gives an
// empty vector.
std::vector<uint8_t> readHex(const std::string& path)
{
    std::ifstream in(path);
    std::vector<uint8_t> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string w;
        while (words >> w)
            out.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
    }
    return out;
}

// Goes through a tester cell, so the header values are formatted by the same formatInvariant as
// the list rows.
std::string n1(double v)
{
    tester::Cell c;
    c.setNumber(tester::CellKind::N1, v);
    return tester::formatInvariant(c);
}

} // namespace

TEST(SnifferGolden, BmsSession)
{
    const auto stream = readHex(dataPath("bms_session.hex"));
    // Stops a missing or shortened recording here, before an update run could write a wrong
    // expected file from it.
    ASSERT_EQ(stream.size(), 650u);

    bus::BusState state;
    bus::BalancerTables tables;
    sniffer::SnifferMailbox mailbox;
    sniffer::SnifferDecoder decoder(state, tables, mailbox);
    decoder.setTraceEnabled(false);

    // Uneven pieces, as reads from a port return them; the window takes the
    // news now and then, as it would between its events.
    std::ostringstream out;
    sniffer::BalancerInfoHeader info;
    sniffer::CellMeasurementsHeader cells;
    int updates = 0;
    // One round is 205 bytes, so 650 bytes take three rounds and then pieces of 1, 7 and the last
    // 27.
    const size_t pieces[] = {1, 7, 64, 3, 130};
    size_t at = 0;
    for (size_t k = 0; at < stream.size(); ++k) {
        const size_t n = std::min(pieces[k % 5], stream.size() - at);
        decoder.feed(std::span(stream).subspan(at, n));
        at += n;
        // A take without a header leaves the last one seen in place. The update count is of takes,
        // not chains: two chains ending within one piece count once, so other piece sizes can
        // change the expected file.
        auto p = mailbox.take();
        if (p.info)
            info = *p.info;
        if (p.cells)
            cells = *p.cells;
        updates += p.updateList ? 1 : 0;
    }

    out << "Serial: " << info.serial << "\nPID: " << info.pid << "\nSystem Vbat: " << n1(cells.systemVbat)
        << " V\nBMS Current: " << n1(cells.bmsCurrent) << " A\nBalancer Setpoint: " << cells.setpointMv
        << " mV\nStatus: " << cells.status << "\nnumCells: " << state.numCells << "\nlist updates: " << updates
        << "\n";
    tester::CellLists lists;
    {
        std::lock_guard lock(tables.mutex);
        lists.UpdateCellData(tables, state.numCells, 0);
    }
    for (int r = 0; r < state.numCells; ++r) {
        const auto& row = lists.cellRows()[static_cast<size_t>(r)];
        out << (row.shade == tester::RowShade::White ? "white" : "grey ");
        for (int c = tester::colCellId; c <= tester::colBootLoader; ++c)
            out << " | " << tester::formatInvariant(row.cells[static_cast<size_t>(c)]);
        out << "\n";
    }

    const std::string expectedPath = dataPath("bms_session.expected");
    // Only the presence of the variable counts, so even a value of 0 rewrites the file. The run
    // then reports a skip, not a pass, since nothing was compared.
    if (std::getenv("KVST_UPDATE_GOLDEN")) {
        std::ofstream(expectedPath) << out.str();
        GTEST_SKIP() << "rewrote " << expectedPath;
    }
    std::ifstream in(expectedPath);
    ASSERT_TRUE(in) << expectedPath;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(out.str(), expected.str());
}
