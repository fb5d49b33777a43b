// Any bytes as a plan: the reader refuses or accepts, never crashes, and an
// accepted plan holds only what the reader promises; an accepted plan then
// runs over a small loop, so odd parameters reach the runner too.
#include "plans/plan.h"
#include "plans/runner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct Quiet : plans::LoopControl, plans::RunListener {
    plans::Runner* runner = nullptr;
    void setTestMode(bool, int) override {}
    void setLoad(bool, int) override {}
    bool startUpdate(const std::string&, const std::vector<uint8_t>&, std::string&) override { return true; }
    void prompt(std::string_view) override { runner->answer(true, 0); }
};

plans::LoopView smallLoop()
{
    plans::LoopView v;
    v.batteries.push_back({"P", 1, {0, 1}});
    for (int id = 1; id <= 2; ++id) {
        plans::BalancerView b;
        b.id = id;
        b.battery = 0;
        b.measured = id == 1;
        b.voltage = 3.3;
        b.measuresCurrent = id == 1;
        b.firmware = 0x000104FF;
        v.balancers.push_back(b);
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const plans::PlanOrError r = plans::parsePlan(text, "fuzz.toml");
    const auto* p = std::get_if<plans::Plan>(&r);
    if (!p) {
        (void)std::get<plans::PlanError>(r).text();
        return 0;
    }
    if (p->steps.empty() || p->name.empty() || p->steps.size() > 1000)
        std::abort();
    // Nothing an accepted plan shows the operator can steer a terminal.
    auto plain = [](std::string_view s) {
        for (unsigned char c : s)
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                return false;
        return true;
    };
    if (!plain(p->name) || !plain(p->version))
        std::abort();
    for (const plans::Step& s : p->steps) {
        if (!plain(s.name))
            std::abort();
        if (const auto* d = std::get_if<plans::DiscoverStep>(&s.params); d && d->cells != 0 && d->cells != 4 &&
                                                                           d->cells != 8 && d->cells != 16)
            std::abort();
        if (const auto* t = std::get_if<plans::PromptStep>(&s.params); t && !plain(t->text))
            std::abort();
    }
    for (const plans::Step& s : p->steps)
        if (const auto* c = std::get_if<plans::CellsStep>(&s.params))
            for (const plans::Limit* l : {&c->voltage, &c->spread, &c->temperature, &c->current})
                if (l->low && l->high && *l->low > *l->high)
                    std::abort();

    Quiet q;
    plans::Runner runner(*p, q, q, plans::RunInfo{"", "", "", "", 1});
    q.runner = &runner;
    runner.start(0);
    plans::LoopView v = smallLoop();
    int64_t now = 0;
    for (int i = 0; i < 40 && !runner.done(); ++i) {
        now += 1'000'000;
        ++v.balancers[0].answered;
        v.link.records += 2;
        if (runner.updating())
            runner.onUpdateFinished(i % 2 == 0, "x", now);
        runner.onPoll(v, now);
        // Time jumps to what the runner waits for, as a driver's timer would.
        if (const auto d = runner.nextDeadlineUs(); d && *d > now && i % 3 == 2) {
            now = *d;
            runner.onTime(now);
        }
    }
    runner.abort(now);
    if (!runner.done() || runner.result().steps.size() != p->steps.size())
        std::abort();
    return 0;
}
