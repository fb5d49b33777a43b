#pragma once
// The simulated loop's settings and live state, shared by the "Connection"
// tab (which edits them and shows the counters), the main window's tab
// changes (which re-wire the loop) and the simulated port (which reads them
// when it opens and publishes its counters).
//
// Threading: every function may be called from any thread; each copies under
// one mutex.
#include "sim/config.h"

#include <QString>

namespace ports {

inline const QString simulatedPortName = QStringLiteral("Simulated loop");

namespace simulation {

// Read when "Simulated loop" is chosen.
void setConfig(const sim::Config& config);
sim::Config config();

// Where the adapter sits in the loop; follows the selected tab and applies
// at once to an open simulation.
void setWiring(sim::Role role);
sim::Role wiring();
// Counts wiring changes, so the open port notices one.
unsigned wiringGeneration();

// The open simulation's counters (zero when none is open).
void publishStats(const sim::Stats& stats, bool open);
sim::Stats stats();
bool running();

} // namespace simulation
} // namespace ports
