#pragma once
// What a plan run over a real pseudo-terminal needs, whichever runs the plan
// (the plan driver in the test's process, kvst-test in another, the window):
// a simulated pack on the far end of the line with every frame logged, and
// files (the plan, a firmware image) written into the test's folder.
#include "loop_peer.h"

#include "sim/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

// One pack of `cells` cells, unpaced, with `faults` ("notest=12") applied.
inline sim::Config onePack(int cells, const std::string& faults = {})
{
    sim::Config cfg;
    cfg.batteries = 1;
    cfg.presetRow = sim::firstPresetRowWithCells(cells);
    cfg.paced = false;
    if (!faults.empty()) {
        EXPECT_EQ(sim::applyFaults(faults, cfg.faults), "");
    }
    return cfg;
}

// The line and the loop on its far end.
struct PtyLoop {
    explicit PtyLoop(const sim::Config& cfg) : peer(pty, cfg) {}

    std::string port() const { return pty.slavePath(); }
    // The commands that crossed the line, for a failure's message.
    std::string logText()
    {
        std::string s;
        for (const auto& e : peer.log())
            s += e + " ";
        return s;
    }

    PtyPair pty;
    LoopPeer peer;
};

// Writes `text` as `name` into `dir` and returns its path.
inline std::string writeTestFile(const std::filesystem::path& dir, const std::string& name, std::string_view text)
{
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    return path.string();
}

} // namespace testsupport
