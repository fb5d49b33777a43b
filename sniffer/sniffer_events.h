#pragma once
// What the sniffer decoder reports besides the records it files: the BMS's
// own values from its headers, and the end of each chain of following frames.
// Plain values; the window formats them.
#include <cstdint>
#include <string>

namespace sniffer {

// From a QUERY_BALANCER_INFO header.
struct BalancerInfoHeader {
    std::string pid;     // product id, 4 hex digits
    std::string serial;  // as bus::serialText gives it: up to 11 characters, UTF-8
};

// From a QUERY_CELL_MEASUREMENTS header.
struct CellMeasurementsHeader {
    std::string status;        // status word, 4 hex digits
    unsigned setpointMv = 0;   // balancer setpoint
    double systemVbat = 0;     // volts, one decimal
    double bmsCurrent = 0;     // amperes, one decimal, signed
};

// Called on the port thread, in arrival order. Implementations must not wait
// for the window thread: the loop's traffic passes through the same thread.
class SnifferEvents {
public:
    virtual ~SnifferEvents() = default;
    virtual void balancerInfoHeader(const BalancerInfoHeader& h) = 0;
    virtual void cellMeasurementsHeader(const CellMeasurementsHeader& h) = 0;
    // A chain of following frames has ended: the list is to show the tables.
    virtual void chainFinished() = 0;
};

} // namespace sniffer
