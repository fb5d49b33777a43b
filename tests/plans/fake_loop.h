#pragma once
// A loop for runner tests: views built from plain numbers, and a LoopControl
// and RunListener that write down what they were asked and told.
#include "plans/runner.h"

#include <algorithm>
#include <string>
#include <vector>

namespace plantest {

// `batteries` packs of `cells` balancers at `volts`; balancer 1 of each pack
// measures the pack current. Serials "PACK<n>".
inline plans::LoopView healthyView(int batteries = 2, int cells = 16, double volts = 3.300)
{
    plans::LoopView v;
    int id = 1;
    for (int b = 0; b < batteries; ++b) {
        plans::BatteryView bat;
        bat.serial = "PACK" + std::to_string(b + 1);
        bat.productId = 0xC1;
        for (int c = 0; c < cells; ++c, ++id) {
            plans::BalancerView bal;
            bal.id = id;
            bal.battery = b;
            bal.measured = true;
            bal.voltage = volts;
            bal.temperature = 22.0;
            bal.measuresCurrent = c == 0;
            bal.current = c == 0 ? 1.5 : 0;
            bal.productId = 0xC1;
            bal.firmware = 0x000104FF;
            bal.bootloader = 0x000201FF;
            bat.balancers.push_back(static_cast<int>(v.balancers.size()));
            v.balancers.push_back(bal);
        }
        v.batteries.push_back(bat);
    }
    v.link.lastChainUs = 110'000;
    v.link.lastLineTimeUs = 100'000;
    return v;
}

// One more poll on `v`: every balancer answered, records counted.
inline void advance(plans::LoopView& v)
{
    for (plans::BalancerView& b : v.balancers)
        ++b.answered;
    v.link.records += v.balancers.size();
    ++v.link.chainsComplete;
}

struct Control : plans::LoopControl {
    std::vector<std::string> calls;
    bool updateStarts = true;
    std::string updateError = "busy";
    bool testOn = false;  // as the last frames asked
    bool loadOn = false;

    void setTestMode(bool on, int id) override
    {
        calls.push_back(std::string("test ") + (on ? "on " : "off ") + std::to_string(id));
        testOn = on;
        if (!on)
            loadOn = false;
    }
    void setLoad(bool on, int id) override
    {
        calls.push_back(std::string("load ") + (on ? "on " : "off ") + std::to_string(id));
        loadOn = on && testOn;
    }
    bool startUpdate(const std::string& path, const std::vector<uint8_t>& image, std::string& error) override
    {
        calls.push_back("update " + path + " (" + std::to_string(image.size()) + " bytes)");
        if (!updateStarts)
            error = updateError;
        return updateStarts;
    }
    void rediscover() override { calls.push_back("rediscover"); }
};

// A loop that answers as the real one does: each poll shows the answers to
// the query sent one poll earlier, then sends its own; a test-control frame
// the runner sends while it looks at a poll reaches the balancers after that
// poll's query. Balancers in test mode report it; under load their cells sit
// `dropMv` lower. `deaf` balancers ignore test control.
struct TaggedLoop {
    plans::LoopView view;
    const Control& control;
    double dropMv = 20;
    std::vector<int> deaf;
    bool sentTest = false;  // the state the newest query found
    bool sentLoad = false;

    TaggedLoop(plans::LoopView v, const Control& c) : view(std::move(v)), control(c) {}

    plans::LoopView next()
    {
        advance(view);
        plans::LoopView v = view;
        for (plans::BalancerView& b : v.balancers) {
            if (std::find(deaf.begin(), deaf.end(), b.id) != deaf.end())
                continue;
            b.testMode = sentTest;
            if (sentTest && sentLoad)
                b.voltage -= dropMv / 1000.0;
        }
        v.answers = view.lastQuery;
        view.lastQuery = v.lastQuery = view.lastQuery + 1;
        sentTest = control.testOn;
        sentLoad = control.loadOn;
        return v;
    }
};

struct Listener : plans::RunListener {
    std::vector<std::string> events;
    std::vector<plans::Measurement> measurements;
    std::vector<std::string> prompts;
    int finishedCount = 0;

    void stepStarted(int index, const plans::Step& s) override { events.push_back("start " + std::to_string(index) + " " + s.name); }
    void measured(const plans::Measurement& m) override { measurements.push_back(m); }
    void stepFinished(const plans::StepResult& r) override
    {
        events.push_back("end " + std::to_string(r.index) + " " + std::string(plans::verdictName(r.verdict)));
    }
    void prompt(std::string_view text) override { prompts.emplace_back(text); }
    void finished(const plans::RunResult&) override { ++finishedCount; }
};

} // namespace plantest
