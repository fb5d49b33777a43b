// The main of every benchmark that needs Qt: an offscreen application, and
// the trace kept off standard output so the report stays readable.
#include "bus/trace.h"

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
