#pragma once
// The firmware update sequence: put the balancers into their bootloader,
// switch them to update mode, stream the image one 2048-byte block at a time,
// end update mode and report the version. It is driven by two ticks, the
// sequence tick (every 100 ms) and the block tick (every 10 ms), which the
// host runs from its timers; the host also shows the log and the "Force
// update" choice. The bootloader's answers arrive as BusState::ackReceived
// and BusState::flashBsy, set by the receive path.
//
// Threading: window thread only (the drop, both ticks, the manual buttons).
// The flags it shares with the port thread are atomics.
#include "bus/bus_state.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "service/hex_image.h"

#include <string>
#include <string_view>
#include <vector>

namespace service {

class UpdaterHost {
public:
    virtual ~UpdaterHost() = default;
    // newline false: the line the previous progress message wrote (or the
    // line before it, "Start Update...") is replaced, for progress.
    virtual void updaterLog(std::string_view text, bool newline) = 0;
    // A line of its own that progress never replaces (a refused drop): the
    // next progress message still replaces the progress line before it.
    virtual void updaterAside(std::string_view text) = 0;
    virtual void restartUpdaterTimer() = 0; // the 100 ms sequence tick
    virtual void stopUpdaterTimer() = 0;
    virtual void restartFwTimer() = 0;      // the 10 ms block tick
    virtual void stopFwTimer() = 0;
    virtual bool forceUpdate() const = 0;   // "Force update", read as each block is built
    // The figure of the progress line, 0...100, given with every progress line.
    virtual void updaterProgress(int /*percent*/) {}
};

class Updater {
public:
    // Limits in sequence ticks.
    static constexpr int overallTicks = 200;  // the whole update, blocks included
    static constexpr int replyTicks = 10;     // a command is resent after this many more
    static constexpr int settleTicks = 10;    // pause after an acknowledgement

    Updater(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender, UpdaterHost& host)
        : state_(state), tables_(tables), sender_(sender), host_(host) {}

    // A drop on the log list: the first file is loaded and, when it is a good
    // image, the sequence starts. Refused while an update runs.
    void OnDragDrop(const std::vector<std::string>& paths);
    // One file, as OnDragDrop does for the first. Returns whether it started.
    bool loadUpdateFile(const std::string& path);
    // Starts the sequence with an image already loaded (what a good file does).
    void start(FirmwareImage image);
    // An image read and checked elsewhere (a test plan's, read with the
    // plan), logged as a loaded file is, then started. Refused (false) when
    // it is empty.
    bool startImage(const std::string& name, FirmwareImage image);

    void updaterTick();
    void timerFw_Tick();
    void sendDataImageBlock(int blocknum);

    // The hidden manual buttons.
    void buttonEnterBoot_Click();
    void buttonStartUpdate_Click();
    void buttonSendFw_Click();
    void buttonEndUpdate_Click();
    void buttonExitBootClick();

    // True while either tick is due: a drop now would mix two images.
    bool running() const { return updaterTimerOn_ || fwTimerOn_; }

    int updaterState() const { return updaterState_; }
    int updaterTimeout() const { return updaterTimeout_; }
    int updaterStateTimeout() const { return updaterStateTimeout_; }
    int updaterDelay() const { return updaterDelay_; }
    bool flashRdy() const { return flashRdy_; }
    bool fwImageValid() const { return fwImageValid_; }
    int numImageBlocks() const { return numImageBlocks_; }
    int imageBlockNum() const { return imageBlockNum_; }
    size_t imageDataPtr() const { return imageDataPtr_; }
    const FirmwareImage& image() const { return image_; }
    std::string versionText() const;

    static constexpr std::string_view logHeader = "**************** Updater ****************";
    static constexpr std::string_view invalidFileText = "Invalid update file";

private:
    void log(std::string_view text, bool newline = true) { host_.updaterLog(text, newline); }
    void restartUpdaterTimer();
    void stopUpdaterTimer();
    void restartFwTimer();
    void stopFwTimer();
    void enterBootloader();
    void startUpdate();
    void prepareBlocks();
    void endUpdate();
    void sendEndUpdate();

    bus::BusState& state_;
    bus::BalancerTables& tables_;
    bus::BusSender& sender_;
    UpdaterHost& host_;

    FirmwareImage image_;
    bool fwImageValid_ = false;
    int numImageBlocks_ = 0;
    size_t imageDataPtr_ = 0;
    int imageBlockNum_ = 0;
    bool flashRdy_ = false;
    int updaterState_ = 0;
    int updaterTimeout_ = 0;
    int updaterStateTimeout_ = 0;
    int updaterDelay_ = 0;
    bool updaterTimerOn_ = false;
    bool fwTimerOn_ = false;
};

} // namespace service
