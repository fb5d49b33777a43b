#include "service/actions.h"

#include <array>
#include <mutex>
#include <string_view>

namespace service {
namespace {

std::string_view testActionTrace(bus::TestAction action)
{
    switch (action) {
    case bus::TestAction::Enable: return "TESTER ENABLE";
    case bus::TestAction::End: return "TESTER END";
    case bus::TestAction::LoadOn: return "TEST LOAD ON";
    case bus::TestAction::LoadOff: return "TEST LOAD OFF";
    }
    return {};
}

std::string_view currentGainTrace(bus::GainOperation op)
{
    switch (op) {
    case bus::GainOperation::ZeroCurrent: return "ZERO CURRENT CALIBRATION";
    case bus::GainOperation::DefaultGain: return "DEFAULT CURRENT CALIBRATION";
    case bus::GainOperation::Increment: return "INCREMENT CURRENT GAIN";
    case bus::GainOperation::Decrement: return "DECREMENT CURRENT GAIN";
    }
    return {};
}

} // namespace

void ServiceActions::testControl(bus::TestAction action)
{
    sender_.sendHexBmsCmd(bus::testControl(action), testActionTrace(action));
    if (action == bus::TestAction::Enable || action == bus::TestAction::End)
        state_.balancersInfo = false;
}

void ServiceActions::reloadCalibration() { sender_.sendHexBmsCmd(bus::reloadCalibration(), "RELOAD_CALIBRATION"); }

void ServiceActions::garbage() { sender_.sendHexBmsCmd(bus::garbageBuffer(), "Garbage"); }

void ServiceActions::calibrate(int selectedCellId, uint16_t value, bus::CalibrationStep step)
{
    sender_.sendHexBmsCmd(bus::calibrate(static_cast<uint8_t>(selectedCellId + 1), value, step));
}

void ServiceActions::saveCalibration(int selectedCellId)
{
    sender_.sendHexBmsCmd(bus::saveCalibration(static_cast<uint8_t>(selectedCellId + 1)));
}

void ServiceActions::setBatteryParameters(const BatteryParameters& p)
{
    sender_.sendHexBmsCmd(bus::setBatteryParameters(p.capacityAh, p.productId, p.serial));
    state_.balancersInfo = false;
    {
        std::lock_guard lock(tables_.mutex);
        tables_.clearData();
    }
    state_.battCommTimeout = forgetTimeout;
}

bool ServiceActions::currentGain(bus::GainOperation op, int selectedBatteryId)
{
    if (selectedBatteryId < 0 || selectedBatteryId >= bus::tableSize)
        return false;
    std::array<uint8_t, 11> serial{};
    {
        std::lock_guard lock(tables_.mutex);
        tables_.replaceSerial(serial.data(), 0, selectedBatteryId);
    }
    sender_.sendHexBmsCmd(bus::currentGain(op, serial), currentGainTrace(op));
    return true;
}

} // namespace service
