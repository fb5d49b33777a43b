#pragma once
// Records as bytes for the outbox: a station keeps what the shared server
// has not taken yet in its local file, and reads it back later (perhaps
// after a crash, perhaps written by an older build), so decoding checks
// every length and gives nothing rather than half a record.
#include "records/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace records {

std::string encode(const Record& r);
std::optional<Record> decode(std::string_view bytes);

// A long run waits as its head (the run without values, `encodeHead`) and
// parts of a bounded number of values each, so that neither queueing nor
// sending it holds all its values at once. A part never reads as a record,
// nor a record as a part.
std::string encodeHead(const Run& r);
std::string encodePart(const std::vector<Measurement>& values);
std::optional<std::vector<Measurement>> decodePart(std::string_view bytes);

} // namespace records
