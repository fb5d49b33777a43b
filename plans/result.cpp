#include "plans/result.h"

namespace plans {

std::string_view outcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Pass: return "pass";
    case Outcome::Marginal: return "marginal";
    case Outcome::Fail: return "fail";
    case Outcome::Aborted: return "aborted";
    case Outcome::Error: return "error";
    }
    return "error";
}

} // namespace plans
