// Cost of turning a device's product-id text into its 16-bit id, the one use the evaluator has.
#include "expr/rpn_parser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using namespace ExpressionParser;

namespace {

void evaluatePid(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        const std::uint16_t id = EvaluateAs<ValueKind::UInt16>(text);
        benchmark::DoNotOptimize(id);
    }
}

void BM_PidHexLiteral(benchmark::State& state) { evaluatePid(state, "0xA602"); }
void BM_PidCastExpression(benchmark::State& state) { evaluatePid(state, "(U16)(0xA6 << 8 | 2)"); }

// The conversion to postfix alone, to see where the time of the cast expression goes.
void BM_PidCastPostfixOnly(benchmark::State& state)
{
    const std::string text = "(U16)(0xA6 << 8 | 2)";
    for (auto _ : state) {
        PostfixList list = RPNParser::GetPostFixNotation(text, ValueKind::UInt16);
        benchmark::DoNotOptimize(list.data());
    }
}

} // namespace

BENCHMARK(BM_PidHexLiteral);
BENCHMARK(BM_PidCastExpression);
BENCHMARK(BM_PidCastPostfixOnly);
