#pragma once
// One line of text per frame, for people and for diff: the command or record
// type, its id, its fields and the CRC state, as `name key=value ...`.
// Pure functions, any thread.
#include "capture/frame_splitter.h"

#include <cstdint>
#include <string>

namespace capture {

// The command's name as one word (QUERY_BALANCER_INFO, WRITE_FLASH_BLOCK,
// BALANCER_REPLY); codes outside the table read CMD_0xNN.
std::string commandName(uint8_t code);
// BALANCER_INFO, CELL_MEASUREMENT, CALIBRATION, or RECORD_0xNN.
std::string recordName(uint8_t type);

std::string describeFrame(const SplitFrame& frame);

} // namespace capture
