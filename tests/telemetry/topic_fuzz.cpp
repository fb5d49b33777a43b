// Topic levels read back from a broker, any name escaped on the way in, and
// broker URLs as the user types them.
#include "telemetry/settings.h"
#include "telemetry/topic.h"

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto name = telemetry::unescapeLevel(text); name && telemetry::escapeLevel(*name) != text)
        std::abort();  // one spelling per name
    const std::string level = telemetry::escapeLevel(text);
    if (level.empty() || level.find_first_of("/+#") != std::string::npos || telemetry::unescapeLevel(level) != text)
        std::abort();
    const std::string id = telemetry::discoveryId(text);
    for (const char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            std::abort();
    std::string error;
    if (const auto url = telemetry::parseBrokerUrl(text, error)) {
        if (url->host.empty() || url->port < 1 || url->port > 65535 || text.find('@') != std::string::npos)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
