#pragma once
// The simulation's settings as text, for the command line and for saving:
// roles, batteries ("2x16"), models and fault lists ("crc=0.01,noise,...").
// Each parser returns an error text for input it refuses. Pure functions.
#include "sim/config.h"

#include <optional>
#include <string>
#include <string_view>

namespace sim {

std::optional<Role> parseRole(std::string_view text);
std::string_view roleName(Role role);

// "N" or "NxC": N batteries, each of C cells (4, 8 or 16). With C given and no
// model chosen, the first model of that many cells is taken; with both, they
// must agree. Sets config.batteries and config.presetRow.
std::string applyBatteries(std::string_view text, Config& config, bool modelGiven);

// A model by its list text, its product id ("A60D" or "0xA60D") or its list
// position (0-12). Sets config.presetRow.
std::string applyModel(std::string_view text, Config& config);

// Comma-separated faults: crc[=RATE], noise[=RATE], cut[=RATE], silent=ID,
// stuck=ID, break=AT:FOR (seconds), cell=ID:MV (a cell held at MV millivolts),
// oldfw=ID (an older firmware until an update). A bare rate fault takes its default rate.
std::string applyFaults(std::string_view text, Faults& faults);

// The faults as applyFaults reads them back ("none" when there are none).
std::string faultsText(const Faults& faults);

// The first model of `cells` cells, or -1.
int firstPresetRowWithCells(int cells);

inline constexpr double defaultCrcRate = 0.01;
inline constexpr double defaultNoiseRate = 0.1;
inline constexpr double defaultCutRate = 0.05;

} // namespace sim
