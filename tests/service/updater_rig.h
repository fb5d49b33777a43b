#pragma once
// An updater with a recording port and a host that keeps the log list the
// way the window does (a progress line replaces the line the previous
// progress message wrote, never a line written aside).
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
    std::vector<std::string> asides;                       // every updaterAside call
    bool updaterTimer = false, fwTimer = false, force = false;
    std::vector<int> progress;                             // every updaterProgress figure

    void updaterLog(std::string_view text, bool newline) override
    {
        calls.emplace_back(std::string(text), newline);
        if (!newline && replaceable_ >= 0)
            lines.erase(lines.begin() + replaceable_);
        lines.emplace_back(text);
        replaceable_ = static_cast<std::ptrdiff_t>(lines.size()) - 1;
    }
    void updaterAside(std::string_view text) override
    {
        asides.emplace_back(text);
        lines.emplace_back(text);
    }
    void restartUpdaterTimer() override { updaterTimer = true; }
    void stopUpdaterTimer() override { updaterTimer = false; }
    void restartFwTimer() override { fwTimer = true; }
    void stopFwTimer() override { fwTimer = false; }
    bool forceUpdate() const override { return force; }
    void updaterProgress(int percent) override { progress.push_back(percent); }

private:
    std::ptrdiff_t replaceable_ = -1;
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
