#pragma once
// InfluxDB line protocol for one tick, for a file that Telegraf's tail input
// follows: kvst_cell per measured cell, kvst_pack per battery, kvst_loop once.
// Tag values are the topic-level escapes of the names (ASCII, never empty),
// with the line protocol's own escapes on top.
//
// Pure function, any thread.
#include "telemetry/tick.h"

#include <string>
#include <string_view>

namespace telemetry {

std::string influxLines(std::string_view station, const TickView& view);

} // namespace telemetry
