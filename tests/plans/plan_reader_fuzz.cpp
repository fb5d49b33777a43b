// Any bytes as a plan: the reader refuses or accepts, never crashes, and an
// accepted plan holds only what the reader promises.
#include "plans/plan.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const plans::PlanOrError r = plans::parsePlan(text, "fuzz.toml");
    if (const auto* p = std::get_if<plans::Plan>(&r)) {
        if (p->steps.empty() || p->name.empty())
            std::abort();
        for (const plans::Step& s : p->steps) {
            if (const auto* c = std::get_if<plans::CellsStep>(&s.params))
                for (const plans::Limit* l : {&c->voltage, &c->spread, &c->temperature, &c->current})
                    if (l->low && l->high && *l->low > *l->high)
                        std::abort();
        }
    } else {
        (void)std::get<plans::PlanError>(r).text();
    }
    return 0;
}
