#pragma once
// A loop for runner tests: views built from plain numbers, and a LoopControl
// and RunListener that write down what they were asked and told.
#include "plans/runner.h"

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

    void setTestMode(bool on, int id) override { calls.push_back(std::string("test ") + (on ? "on " : "off ") + std::to_string(id)); }
    void setLoad(bool on, int id) override { calls.push_back(std::string("load ") + (on ? "on " : "off ") + std::to_string(id)); }
    bool startUpdate(const std::string& path, std::string& error) override
    {
        calls.push_back("update " + path);
        if (!updateStarts)
            error = updateError;
        return updateStarts;
    }
    void rediscover() override { calls.push_back("rediscover"); }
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
