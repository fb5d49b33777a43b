// CRC-8 and the frame builders, checked byte for byte against worked examples
// and against an independent bitwise CRC.
#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "bus/records.h"
#include "bus/settings.h"

#include <gtest/gtest.h>

#include <string>

using namespace bus;

namespace {

// Bit-by-bit CRC-8 (poly 0x07, init 0): an oracle independent of the table.
uint8_t slowCrc(const uint8_t* d, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= d[i];
        // The top bit decides before it is shifted out. Byte 0x01 moves up to 0x80 in seven
        // shifts, and the eighth drops that bit and XORs in the polynomial, so slowCrc of a single
        // 0x01 is 0x07.
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

// No bounds check: from + n must not exceed the frame's size, so size checks come before the
// calls.
std::string ascii(const Frame& f, size_t from, size_t n) { return std::string(f.begin() + from, f.begin() + from + n); }

// Checks what the command headers share: start byte 0xAA, the command code, 0x01, and a closing
// CRC over everything before it. A wrong size leaves this helper before any byte is indexed.
void expectEnvelope(const Frame& f, uint8_t code, size_t total)
{
    ASSERT_EQ(f.size(), total);
    EXPECT_EQ(f[0], 0xAA);
    EXPECT_EQ(f[1], code);
    EXPECT_EQ(f[2], 0x01);
    // The expected CRC comes from the bitwise oracle, not from crc8, so an error in the library's
    // table cannot confirm itself.
    EXPECT_EQ(f.back(), slowCrc(f.data(), f.size() - 1));
    // With init 0 and no final XOR, the running CRC equals the last byte when it is reached. The
    // XOR gives 0, and shifting 0 keeps it 0, so a receiver can check a frame without splitting
    // off its CRC.
    EXPECT_EQ(getCRC(f.data(), f.size()), 0) << "CRC over a whole frame is 0";
}

} // namespace

TEST(Crc8, CheckValuesAndTable)
{
    const std::string check = "123456789", abc = "abc";
    // 0xF4 is the standard check value of this CRC variant for "123456789".
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF4);
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), 0x5F);
    // From a zero start, the CRC of one byte is that byte's table entry, so 256 inputs cover the
    // table. The counter is an int because a uint8_t would wrap and never reach 256.
    for (int i = 0; i < 256; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        ASSERT_EQ(crc8(&b, 1), slowCrc(&b, 1)) << i;
    }
    uint8_t buf[4] = {1, 2, 3, 0};
    // The length excludes the CRC, which is written just behind the data, so the buffer needs one
    // spare byte.
    calcCRC(buf, 3);
    EXPECT_EQ(buf[3], slowCrc(buf, 3));
}

TEST(Frames, WorkedExamples)
{
    // RELOAD_CALIBRATION: AA 14 01 0A, ten zero bytes, following 00, CRC 32.
    Frame reload{0xAA, 0x14, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x32};
    EXPECT_EQ(reloadCalibration(), reload);

    // The last measurement record for id 5: 3300 mV, 0 mA, 25.0 degC.
    uint8_t body[6];
    // The low 12 bits hold the voltage less 1000 mV and the upper 20 the signed current: 3300
    // becomes 2300 = 0x8FC, sent low byte first as FC 08 00 00.
    putU32(body, static_cast<uint32_t>(packMeasurement(3300, 0)));
    // Tenths of a degree sit above five low bits: 250 << 5 = 8000 = 0x1F40, sent as 40 1F.
    putU16(body + 4, static_cast<uint16_t>(250 << 5));
    // The final true marks the last record, which makes byte 10 zero. Byte 11 is the slot's own
    // CRC.
    const auto slot = requestSlot(RECORD_CELL_MEASUREMENT, 0, 5, body, true);
    EXPECT_EQ(std::vector<uint8_t>(slot.begin(), slot.end()),
              (std::vector<uint8_t>{0x02, 0x00, 0x05, 0x00, 0xFC, 0x08, 0x00, 0x00, 0x40, 0x1F, 0x00, 0xDB}));

    // FC 48 A2 FF: 3300 mV and -1500 mA; FFFFF in the current bits is -1 mA.
    const uint8_t packed[4] = {0xFC, 0x48, 0xA2, 0xFF};
    // The bytes read as 0xFFA248FC. The low bits 0x8FC give 2300 + 1000 mV, and the upper 0xFFA24,
    // sign-extended, is -1500.
    EXPECT_EQ(cellVoltageMv(getI32(packed)), 3300);
    EXPECT_EQ(cellCurrentMa(getI32(packed)), -1500);
    EXPECT_EQ(cellCurrentMa(static_cast<int32_t>(0xFFFFF000u)), -1);
    // The shift back must keep the sign: -160 / 32 = -5.
    EXPECT_EQ(temperatureDeciC(-160), -5);
}

TEST(Frames, SharedQueries)
{
    const Frame info = queryBalancerInfo();
    expectEnvelope(info, QUERY_BALANCER_INFO, 22);
    EXPECT_EQ(info[3], 16);
    EXPECT_EQ(info[4], 0xA3);
    EXPECT_EQ(info[5], 0xE4);
    EXPECT_EQ(ascii(info, 8, 11), settings::masterSerial);
    EXPECT_EQ(info[20], 0);

    const Frame preset = updatedBatteryPreset();
    expectEnvelope(preset, UPDATED_BATTERY_PRESET, 22);
    // Length, payload and following byte are the same in both queries; only the command code and
    // therefore the CRC may differ.
    EXPECT_TRUE(std::equal(info.begin() + 3, info.begin() + 21, preset.begin() + 3));

    const Frame cal = queryCalibrationDataHeader();
    expectEnvelope(cal, QUERY_CALIBRATION_DATA, 18);
    EXPECT_EQ(cal[3], 12);
    EXPECT_EQ(ascii(cal, 4, 11), settings::masterSerial);
    // The byte before the CRC announces the type of the record that comes next, here 8.
    EXPECT_EQ(cal[16], 8);
}

TEST(Frames, MeasurementChainCarriesEachBalancersLastValues)
{
    BalancerTables t;
    const int n = 3;
    // Ids start at 1 and index the table directly. Each id gets different values, so a swapped or
    // repeated record shows up.
    for (int id = 1; id <= n; ++id) {
        t.balancer[id].status = 0xC0 | static_cast<uint8_t>(id);
        t.balancer[id].packed = packMeasurement(3300 + id, -1000 * id);
        t.balancer[id].temperature = static_cast<int16_t>((200 + id) << 5);
    }
    const Frame chain = cellMeasurementChain(3400, 13200, n, t);
    ASSERT_EQ(chain.size(), 26u + 12u * n);
    // The header carries its own CRC over its 26 bytes, so it is cut out before the envelope
    // check.
    const Frame head(chain.begin(), chain.begin() + 26);
    expectEnvelope(head, QUERY_CELL_MEASUREMENTS, 26);
    EXPECT_EQ(getU16(&head[4]), 3400);
    EXPECT_EQ(getU16(&head[6]), 0);
    EXPECT_EQ(getU16(&head[8]), 13200);
    EXPECT_EQ(getU16(&head[10]), 0);
    EXPECT_EQ(ascii(head, 12, 11), settings::masterSerial);
    EXPECT_EQ(head[24], 2);
    for (int id = 1; id <= n; ++id) {
        // Records are 12 bytes each and follow the header without a gap: id 3 starts at 26 + 24 =
        // 50.
        const uint8_t* s = &chain[26 + 12 * static_cast<size_t>(id - 1)];
        EXPECT_EQ(s[0], 2);
        EXPECT_EQ(s[1], (0xC0 | id) & 0xBF) << "bit 6 cleared";
        EXPECT_EQ(recordId(s), id);
        EXPECT_EQ(getI32(s + 4), t.balancer[id].packed);
        EXPECT_EQ(getI16(s + 8), t.balancer[id].temperature);
        // Each record announces its successor, so the bytes run 2, 2, 0, and the 0 ends the chain.
        EXPECT_EQ(s[10], id == n ? 0 : 2);
        EXPECT_EQ(s[11], slowCrc(s, 11));
    }

    const Frame calChain = calibrationChain(2, t);
    ASSERT_EQ(calChain.size(), 18u + 24u);
    EXPECT_EQ(calChain[18], 8);
    EXPECT_EQ(calChain[18 + 4], 0);
    EXPECT_EQ(calChain[18 + 10], 8);
    EXPECT_EQ(calChain[30 + 10], 0);
    // With no balancers only the header remains.
    EXPECT_EQ(calibrationChain(0, t).size(), 18u);
}

TEST(Frames, ServiceCommands)
{
    const Frame enable = testControl(TestAction::Enable);
    expectEnvelope(enable, TEST_CONTROL, 22);
    EXPECT_EQ(ascii(enable, 4, 4), settings::testEnableWord);
    EXPECT_EQ(ascii(enable, 8, 11), settings::masterSerial);
    EXPECT_EQ(ascii(testControl(TestAction::End), 4, 4), settings::testEndWord);
    EXPECT_EQ(ascii(testControl(TestAction::LoadOn), 4, 4), settings::testLoadOnWord);
    EXPECT_EQ(ascii(testControl(TestAction::LoadOff), 4, 4), settings::testLoadOffWord);

    const Frame cal = calibrate(7, 3300, CalibrationStep::Voltage);
    expectEnvelope(cal, CALIBRATE, 26);
    EXPECT_EQ(cal[3], 20);
    EXPECT_EQ(cal[4], 7);
    // 3300 is 0x0CE4, low byte first.
    EXPECT_EQ(cal[6], 0xE4);
    EXPECT_EQ(cal[7], 0x0C);
    EXPECT_EQ(cal[8], 1);
    EXPECT_EQ(ascii(cal, 12, 11), settings::masterSerial);

    const Frame save = saveCalibration(7);
    expectEnvelope(save, SAVE_CALIBRATION, 26);
    EXPECT_EQ(save[4], 7);
    // The OR is zero only if all three bytes are, the places where calibrate puts voltage and
    // step.
    EXPECT_EQ(save[6] | save[7] | save[8], 0);

    const std::array<uint8_t, 11> serial{'Z', 'R', '2', '2', '0', '0', 'A', '6', '0', '2', '1'};
    const Frame params = setBatteryParameters(100, 0xA602, serial);
    expectEnvelope(params, SET_BATTERY_PARAMETERS, 22);
    EXPECT_EQ(params[3], 16);
    EXPECT_EQ(getU16(&params[4]), 100);
    EXPECT_EQ(params[6], 0x02);
    EXPECT_EQ(params[7], 0xA6);
    EXPECT_EQ(ascii(params, 8, 11), "ZR2200A6021");

    const Frame inc = currentGain(GainOperation::Increment, serial);
    expectEnvelope(inc, CURRENT_GAIN, 26);
    EXPECT_EQ(ascii(inc, 4, 4), settings::currentGainWord);
    EXPECT_EQ(inc[8], 5);
    EXPECT_EQ(inc[10], 2);
    EXPECT_EQ(ascii(inc, 12, 11), "ZR2200A6021");
    EXPECT_EQ(currentGain(GainOperation::ZeroCurrent, serial)[10], 0);
    EXPECT_EQ(currentGain(GainOperation::Decrement, serial)[8], 6);

    const Frame metrics = requestMetrics(1);
    expectEnvelope(metrics, REQUEST_METRICS, 19);
    EXPECT_EQ(std::vector<uint8_t>(metrics.begin() + 3, metrics.begin() + 18),
              (std::vector<uint8_t>{13, 1, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 0}));
}

TEST(Frames, BootloaderCommands)
{
    const Frame enter = enterBootloader();
    expectEnvelope(enter, ENTER_BOOTLOADER, 22);
    EXPECT_EQ(ascii(enter, 4, 4), settings::bootloaderEntryWord);
    EXPECT_EQ(ascii(enter, 8, 11), settings::masterSerial);

    const struct {
        Frame f;
        uint8_t code;
        std::string_view word;
    } words[] = {{startUpdate(), START_UPDATE, settings::updateStartWord},
                 {endUpdate(), END_UPDATE, settings::updateEndWord},
                 {exitBootloader(), EXIT_BOOTLOADER, settings::bootloaderExitWord}};
    for (const auto& w : words) {
        expectEnvelope(w.f, w.code, 16);
        EXPECT_EQ(w.f[3], 10);
        EXPECT_EQ(ascii(w.f, 4, 10), w.word);
    }

    std::array<uint8_t, flashBlockSize> block;
    // The byte ramp and 0xFF filler add up to 391956, more than 16 bits hold, so the checksum's
    // truncation to 0xFB14 is tested too.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = i < 1000 ? static_cast<uint8_t>(i) : 0xFF;
    const Frame f = writeFlashBlock(3, true, 0x01020304, block);
    expectEnvelope(f, WRITE_FLASH_BLOCK, 2064);
    EXPECT_EQ(f[3], 0xFF);
    EXPECT_EQ(f[4], 0x08);
    EXPECT_EQ(f[5], 0x0A);
    // The 0x080A = 2058 counts its own two bytes, which keeps the usual rule of length plus 6.
    EXPECT_EQ(f[4] * 256 + f[5] + 6, 2064) << "extended length is big-endian";
    EXPECT_EQ(f[6], 3);
    EXPECT_EQ(f[7], 1);
    // This field is sent high byte first, unlike the voltages and currents above.
    EXPECT_EQ((std::vector<uint8_t>(f.begin() + 8, f.begin() + 12)), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), f.begin() + 12));
    unsigned sum = 0;
    for (uint8_t b : block)
        sum += b;
    EXPECT_EQ(f[2060] * 256 + f[2061], sum & 0xFFFF);
    EXPECT_EQ(f[2062], 0);
    EXPECT_EQ(writeFlashBlock(0, false, 0, block)[7], 0);

    const Frame garbage = garbageBuffer();
    ASSERT_EQ(garbage.size(), 20000u);
    EXPECT_EQ(garbage[0], 0xAA);
    EXPECT_EQ(garbage[1], 0x20);
    // Here the third byte is a CRC over the first two, not the usual 0x01.
    EXPECT_EQ(garbage[2], slowCrc(garbage.data(), 2));
    EXPECT_EQ(garbage[3], 16);
    EXPECT_EQ(ascii(garbage, 4, 4), settings::bootloaderEntryWord);
    EXPECT_EQ(ascii(garbage, 8, 11), settings::masterSerial);
    EXPECT_EQ(garbage[21], 0xCC);
    EXPECT_TRUE(std::all_of(garbage.begin() + 22, garbage.end(), [](uint8_t b) { return b == 0; }));
}

// Ties three sources together: the size a builder produces, the size listed for its code, and the
// length headerLength reads from the bytes. A new command needs a row here to be covered.
TEST(Frames, CommandTableMatchesTheBuilders)
{
    std::array<uint8_t, 11> serial{};
    std::array<uint8_t, flashBlockSize> block{};
    const std::pair<uint8_t, Frame> built[] = {
        {QUERY_BALANCER_INFO, queryBalancerInfo()},
        {QUERY_CELL_MEASUREMENTS, queryCellMeasurementsHeader(0, 0, 0, 0)},
        {QUERY_CALIBRATION_DATA, queryCalibrationDataHeader()},
        {TEST_CONTROL, testControl(TestAction::End)},
        {CALIBRATE, calibrate(1, 0, CalibrationStep::CurrentOffset)},
        {SAVE_CALIBRATION, saveCalibration(1)},
        {SET_BATTERY_PARAMETERS, setBatteryParameters(1, 1, serial)},
        {RELOAD_CALIBRATION, reloadCalibration()},
        {ENTER_BOOTLOADER, enterBootloader()},
        {START_UPDATE, startUpdate()},
        {END_UPDATE, endUpdate()},
        {WRITE_FLASH_BLOCK, writeFlashBlock(0, false, 0, block)},
        {EXIT_BOOTLOADER, exitBootloader()},
        {CURRENT_GAIN, currentGain(GainOperation::DefaultGain, serial)},
        {UPDATED_BATTERY_PRESET, updatedBatteryPreset()},
        {REQUEST_METRICS, requestMetrics(1)},
    };
    for (const auto& [code, f] : built) {
        const auto info = commandInfo(code);
        // Stops the test on an unlisted code, since info is dereferenced next. The int cast prints
        // the code as a number, not a character.
        ASSERT_TRUE(info) << int(code);
        EXPECT_EQ(static_cast<int>(f.size()), info->totalBytes) << info->name;
        EXPECT_EQ(headerLength(f, true), info->totalBytes) << info->name;
    }
    EXPECT_FALSE(commandInfo(0x99));
    // A header's length is L + 6, for L = 0 and L = 255.
    EXPECT_EQ(buildHeader(0x42, {}).size(), 6u);
    std::vector<uint8_t> payload(255, 7);
    EXPECT_EQ(buildHeader(0x42, payload).size(), 261u);
    // Six bytes are enough to learn the full length: 0xFF points to the two bytes behind it, and
    // 2058 + 6 = 2064.
    const uint8_t ext[] = {0xAA, 0x23, 0x01, 0xFF, 0x08, 0x0A};
    EXPECT_EQ(headerLength(ext, false), 2064);
}
