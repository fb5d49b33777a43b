#pragma once
// An updater with a recording port and a host that keeps the log list the
// way the window does (a progress line replaces the selected, last line).
#include "bus/frame_assembler.h"
#include "service/updater.h"
#include "sink.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class FakeUpdaterHost : public service::UpdaterHost {
public:
    std::vector<std::string> lines;                        // the list as shown
    std::vector<std::pair<std::string, bool>> calls;       // every updaterLog call
    bool updaterTimer = false, fwTimer = false, force = false;
    int progressDone = -1, progressBlocks = -1;

    void updaterLog(std::string_view text, bool newline) override
    {
        calls.emplace_back(std::string(text), newline);
        if (!newline && !lines.empty())
            lines.pop_back();
        lines.emplace_back(text);
    }
    void restartUpdaterTimer() override { updaterTimer = true; }
    void stopUpdaterTimer() override { updaterTimer = false; }
    void restartFwTimer() override { fwTimer = true; }
    void stopFwTimer() override { fwTimer = false; }
    bool forceUpdate() const override { return force; }
    void updaterProgress(int done, int blocks) override
    {
        progressDone = done;
        progressBlocks = blocks;
    }
};

struct UpdaterRig {
    bus::BusState state;
    std::unique_ptr<bus::BalancerTables> tables = std::make_unique<bus::BalancerTables>();
    RecordingSink sink;
    bus::BusSender sender{sink, state};
    FakeUpdaterHost host;
    service::Updater updater{state, *tables, sender, host};

    // Command code of every write (the preamble skipped).
    std::vector<uint8_t> codes() const
    {
        std::vector<uint8_t> out;
        for (const auto& w : sink.writes) {
            size_t i = 0;
            while (i < w.size() && w[i] == 0)
                ++i;
            out.push_back(i + 1 < w.size() ? w[i + 1] : 0);
        }
        return out;
    }
};

} // namespace testsupport
