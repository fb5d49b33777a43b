#pragma once
// Records as bytes for the outbox: a station keeps what the shared server
// has not taken yet in its local file, and reads it back later (perhaps
// after a crash, perhaps written by an older build), so decoding checks
// every length and gives nothing rather than half a record.
#include "records/record.h"

#include <optional>
#include <string>
#include <string_view>

namespace records {

std::string encode(const Record& r);
std::optional<Record> decode(std::string_view bytes);

} // namespace records
