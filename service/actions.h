#pragma once
// The service commands behind the calibration, action and gain buttons: each
// sends one frame (with the wake-up preamble) and, where the balancers' answer
// changes what the tool knows, makes the poll cycle start over.
//
// Threading: window thread (the buttons); the tables are read under their
// mutex, the flags are atomics.
#include "bus/bus_state.h"
#include "bus/frames.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "service/inputs.h"

#include <string_view>

namespace service {

class ServiceActions {
public:
    ServiceActions(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender)
        : state_(state), tables_(tables), sender_(sender) {}

    // "Enable test mode" / "End test mode" also make the poll ask for balancer
    // info again; the load switches change nothing else.
    void testControl(bus::TestAction action);
    void reloadCalibration();
    void garbage();

    // selectedCellId is a calibration-list row; the balancer is row + 1.
    void calibrate(int selectedCellId, uint16_t value, bus::CalibrationStep step);
    void saveCalibration(int selectedCellId);

    // Sends the parameters to every balancer, then forgets the balancers: the
    // next poll tick empties the lists and discovery starts over, so what the
    // balancers now report is read afresh.
    void setBatteryParameters(const BatteryParameters& p);

    // Addresses the battery of balancer `selectedBatteryId` by that balancer's
    // serial. Returns false (nothing sent) for an id outside the tables.
    bool currentGain(bus::GainOperation op, int selectedBatteryId);

    // What the poll cycle's time-out counter is set to so that its next tick
    // clears the lists.
    static constexpr int forgetTimeout = 5;

private:
    bus::BusState& state_;
    bus::BalancerTables& tables_;
    bus::BusSender& sender_;
};

} // namespace service
