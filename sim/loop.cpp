#include "sim/loop.h"

#include "bus/commands.h"

#include <algorithm>

namespace sim {

Loop::Loop(Config config) : cfg_(std::move(config)), rng_(cfg_.seed)
{
    bank_ = std::make_unique<BalancerBank>(cfg_, rng_, stats_);
    setRole(cfg_.role);
}

void Loop::setRole(Role role)
{
    cfg_.role = role;
    out_.clear();
    reader_.reset();
    bms_.reset();
    if (role == Role::Bms)
        bms_ = std::make_unique<BmsMaster>(expectEmulatedBank(cfg_.expectedPresetRow, cfg_.expectedBatteries), stats_,
                                           cfg_.bmsLearnsBank, cfg_.bmsPeriodUs);
    else if (role == Role::BmsWithBalancers)
        bms_ = std::make_unique<BmsMaster>(expectSimulatedBank(cfg_), stats_, false, cfg_.bmsPeriodUs);
}

bool Loop::broken(Micros now) const
{
    if (cfg_.faults.breakAtUs < 0 || startedAt_ < 0)
        return false;
    const Micros t = now - startedAt_;
    return t >= cfg_.faults.breakAtUs && t < cfg_.faults.breakAtUs + cfg_.faults.breakForUs;
}

Micros Loop::lineFreeAt() const
{
    Micros t = lineFree_;
    for (const Segment& s : out_) {
        const Micros start = s.start >= 0 ? s.start : std::max(t, s.readyAt);
        t = start + static_cast<Micros>(s.bytes.size()) * byteTimeUs;
    }
    return t;
}

bool Loop::isAnswer(const Transaction& t)
{
    // Only balancers write info records, and they mark their measurement
    // and calibration records; a master's request slots never carry the mark.
    if (t.recordCount() == 0)
        return false;
    const uint8_t* r = t.record(0);
    return r[0] == bus::RECORD_BALANCER_INFO || (r[1] & answerFlag) != 0;
}

void Loop::enqueue(std::vector<uint8_t> bytes, Micros readyAt, bool noiseAllowed)
{
    if (bytes.empty())
        return;
    if (noiseAllowed && rng_.chance(cfg_.faults.noiseRate)) {
        // A burst of line noise between frames; never a start byte, which
        // would be a cut-short frame rather than noise.
        std::vector<uint8_t> noise(1 + rng_.below(4));
        for (uint8_t& b : noise) {
            b = static_cast<uint8_t>(rng_.below(256));
            if (b == bus::startByte)
                b = 0x55;
        }
        ++stats_.noiseBursts;
        out_.push_back(Segment{std::move(noise), readyAt});
    }
    out_.push_back(Segment{std::move(bytes), readyAt});
}

void Loop::onTransaction(const Transaction& t, Micros at)
{
    const Micros readyAt = at + (cfg_.paced ? answerLatencyUs : 0);
    switch (cfg_.role) {
    case Role::Balancers:
        enqueue(bank_->answer(t), readyAt, true);
        break;
    case Role::Bms:
        bms_->onTransaction(t);
        break;
    case Role::BmsWithBalancers:
        // The tool passes the BMS's query on to the balancers and their
        // answer back to the BMS.
        if (isAnswer(t))
            bms_->onTransaction(t);
        else
            enqueue(bank_->answer(t), readyAt, true);
        break;
    }
}

void Loop::feed(std::span<const uint8_t> bytes, Micros now)
{
    if (startedAt_ < 0)
        startedAt_ = now;
    stats_.bytesIn += bytes.size();
    if (broken(now))
        return;
    if (lastInput_ >= 0 && now - lastInput_ > inputGapUs)
        reader_.reset();
    lastInput_ = now;
    // Each byte reaches the loop at line pace behind the one before.
    const Micros first = std::max(now, inLineFree_);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (reader_.feed(bytes[i])) {
            const Micros at = cfg_.paced ? first + static_cast<Micros>(i + 1) * byteTimeUs : now;
            onTransaction(reader_.last(), at);
        }
    }
    inLineFree_ = cfg_.paced ? first + static_cast<Micros>(bytes.size()) * byteTimeUs : now;
}

void Loop::poll(Micros now, std::vector<uint8_t>& out)
{
    if (startedAt_ < 0)
        startedAt_ = now;
    if (broken(now)) {
        // Nothing crosses a broken loop; what was on its way is lost.
        for (const Segment& s : out_)
            stats_.bytesLostInBreak += s.bytes.size() - s.sent;
        out_.clear();
        lineFree_ = std::max(lineFree_, now);
        return;
    }
    if (bms_) {
        std::vector<uint8_t> q = bms_->due(now);
        if (!q.empty()) {
            // A new query: whatever the BMS half-heard before is dropped.
            if (cfg_.role == Role::BmsWithBalancers)
                reader_.reset();
            enqueue(std::move(q), now, false);
        }
    }
    while (!out_.empty()) {
        Segment& s = out_.front();
        size_t upto = s.bytes.size();
        if (cfg_.paced) {
            if (s.start < 0)
                s.start = std::max(s.readyAt, lineFree_);
            if (now < s.start + byteTimeUs)
                break;
            // A byte is there once its last bit has arrived.
            upto = std::min<size_t>(s.bytes.size(), static_cast<size_t>((now - s.start) / byteTimeUs));
        }
        out.insert(out.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.sent),
                   s.bytes.begin() + static_cast<std::ptrdiff_t>(upto));
        stats_.bytesOut += upto - s.sent;
        s.sent = upto;
        if (s.sent < s.bytes.size())
            break;
        lineFree_ = cfg_.paced ? s.start + static_cast<Micros>(s.bytes.size()) * byteTimeUs : now;
        out_.pop_front();
    }
}

} // namespace sim
