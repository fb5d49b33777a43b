/*
 * Runs a firmware update as a state machine driven by two timers. A loaded image goes through
 * start; updaterTick then enters the bootloader, starts the update, has the blocks sent and ends
 * it, waiting for the matching state_.ackReceived after each command. In state 5 timerFw_Tick does
 * the work: it sends one block each time it finds flashBsy clear and finally sets flashRdy_, which
 * lets updaterTick go on. The manual buttons send commands without moving the state machine.
 */
#include "service/updater.h"

#include "bus/frames.h"
#include "bus/trace.h"
#include "tester/text_format.h"

#include <algorithm>
#include <fstream>
#include <mutex>

namespace service {
namespace {

HexLoadResult readHexFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        HexLoadResult r;
        r.error = HexError::Unreadable;
        return r;
    }
    HexLoader loader;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and ends the loop, so gcount tells how much of buf
        // is new. Lines may be split between pieces because the loader keeps its state.
        loader.feed(std::string_view(buf, static_cast<size_t>(in.gcount())));
    }
    // Reaching the end of the file also sets fail, so only bad marks a real read error.
    if (in.bad()) {
        HexLoadResult r;
        r.error = HexError::Unreadable;
        return r;
    }
    return loader.finish();
}

// Traced first, like every sender, also when no port is open.
void traceCommand(std::string_view name) { bus::Trace::line(name, bus::TraceColour::DarkGrey); }

} // namespace

std::string Updater::versionText() const { return tester::versionToString(image_.version()); }

void Updater::restartUpdaterTimer()
{
    updaterTimerOn_ = true;
    host_.restartUpdaterTimer();
}

void Updater::stopUpdaterTimer()
{
    updaterTimerOn_ = false;
    host_.stopUpdaterTimer();
}

void Updater::restartFwTimer()
{
    fwTimerOn_ = true;
    host_.restartFwTimer();
}

void Updater::stopFwTimer()
{
    fwTimerOn_ = false;
    host_.stopFwTimer();
}

// ---- loading ----

void Updater::OnDragDrop(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    if (running()) {
        // The running update reads the image block by block; a new file now
        // would put two images, or a cut one, into the balancers.
        host_.updaterAside("Update running: dropped file ignored");
        return;
    }
    // Cleared first, so the flag is true afterwards only if the new file got as far as start.
    fwImageValid_ = false;
    loadUpdateFile(paths.front());
    if (paths.size() > 1)
        host_.updaterAside("Only the first file is used: " + std::to_string(paths.size() - 1) + " more ignored");
}

bool Updater::loadUpdateFile(const std::string& path)
{
    if (!isUpdateFileName(path)) {
        log(invalidFileText);
        return false;
    }
    log("");
    log(logHeader);
    log("File:" + path);

    HexLoadResult r = readHexFile(path);
    if (!r.ok()) {
        // Nothing of a rejected file may stay behind for a later "Send FW".
        image_ = FirmwareImage();
        fwImageValid_ = false;
        if (r.error == HexError::NoStartRecord)
            log("Image size: 0 bytes");
        log(invalidFileText);
        // Why, and where, so the file can be mended.
        const std::string reason(hexErrorText(r.error));
        log(r.line > 0 ? "line " + std::to_string(r.line) + ": " + reason : reason);
        return false;
    }
    // The length has to be logged before the image is moved into start.
    log("Image size: " + std::to_string(r.image.length()) + " bytes");
    start(std::move(r.image));
    return true;
}

bool Updater::startImage(const std::string& name, FirmwareImage image)
{
    if (image.length() == 0) {
        log(invalidFileText);
        return false;
    }
    log("");
    log(logHeader);
    log("File:" + name);
    log("Image size: " + std::to_string(image.length()) + " bytes");
    start(std::move(image));
    return true;
}

void Updater::start(FirmwareImage image)
{
    // Moved in before the log line, because versionText reads image_.
    image_ = std::move(image);
    fwImageValid_ = true;
    log("Version: " + versionText());
    // Only the timer is started here; the first command leaves with the next updaterTick.
    updaterState_ = 0;
    updaterTimeout_ = 0;
    restartUpdaterTimer();
}

// ---- sequence ----

void Updater::enterBootloader()
{
    // Everything is reset before the frame leaves: the bootloader may answer
    // within a fraction of a millisecond, and a reset of the assembly after
    // the send would cut its answer in half and lose the acknowledgement.
    state_.ackReceived = 0;
    // The mode is set before the send for the same reason as the resets: an answer may arrive at
    // once.
    state_.bInBootloaderMode = true;
    state_.balancersInfo = false;
    {
        std::lock_guard lock(tables_.mutex);
        tables_.clearData();
    }
    state_.frameReceiving = false;
    sender_.sendHexBmsCmd(bus::enterBootloader(), "ENTER_BOOTLOADER");
}

void Updater::startUpdate()
{
    traceCommand("START_UPDATE");
    sender_.sendHexUpdaterCmd(bus::startUpdate());
    state_.bUpdaterMode = true;
}

void Updater::prepareBlocks()
{
    // Rewinds the stream to block 0 and clears a busy flag left by an earlier run, which would
    // otherwise keep timerFw_Tick from sending.
    numImageBlocks_ = image_.blockCount();
    state_.flashBsy = false;
    imageDataPtr_ = 0;
    imageBlockNum_ = 0;
    host_.updaterProgress(0);
    restartFwTimer();
}

void Updater::endUpdate()
{
    // Clears an older acknowledgement, so that state 7 reports success only for an answer to this
    // END_UPDATE.
    state_.ackReceived = 0;
    sendEndUpdate();
}

void Updater::sendEndUpdate()
{
    traceCommand("END_UPDATE");
    sender_.sendHexUpdaterCmd(bus::endUpdate());
    state_.bUpdaterMode = false;
}

void Updater::updaterTick()
{
    // Two counts run side by side: updaterStateTimeout_ restarts with each ENTER_BOOTLOADER and
    // START_UPDATE sent from here, while updaterTimeout_ spans the whole update from start.
    ++updaterStateTimeout_;
    ++updaterTimeout_;
    if (updaterTimeout_ > overallTicks) {
        log("Updater Timeout");
        stopUpdaterTimer();
        updaterTimeout_ = 0;
        // The block stream is stopped before END_UPDATE goes out, so no further block follows it.
        stopFwTimer();
        flashRdy_ = true;
        // Whatever state it stopped in, the balancers are told to leave update mode.
        updaterState_ = 6;
        endUpdate();
        updaterState_ = 7;
        return;
    }

    switch (updaterState_) {
    case 0:
        enterBootloader();
        log("Start BootLoaders");
        updaterStateTimeout_ = 0;
        updaterState_ = 1;
        break;
    case 1:
        // After too long a silence the next tick sends ENTER_BOOTLOADER again. An acknowledgement
        // seen in this same tick still wins, because the check below overrides the state.
        if (updaterStateTimeout_ > replyTicks)
            updaterState_ = 0;
        if (state_.ackReceived == bus::ENTER_BOOTLOADER) {
            updaterDelay_ = 0;
            log("Start Update...");
            updaterState_ = 2;
        }
        break;
    case 2:
        // Lets more than settleTicks ticks pass between the acknowledgement and the next command.
        if (++updaterDelay_ > settleTicks) {
            state_.ackReceived = 0;
            startUpdate();
            updaterStateTimeout_ = 0;
            updaterState_ = 3;
        }
        break;
    case 3:
        // Going back to state 2 leaves updaterDelay_ above settleTicks, so START_UPDATE is
        // repeated on the next tick without a new pause.
        if (updaterStateTimeout_ > replyTicks)
            updaterState_ = 2;
        if (state_.ackReceived == bus::START_UPDATE) {
            updaterDelay_ = 0;
            updaterState_ = 4;
        }
        break;
    case 4:
        if (++updaterDelay_ > settleTicks) {
            // Cleared before the block timer starts, or a flag left from an earlier run would end
            // state 5 at once.
            flashRdy_ = false;
            prepareBlocks();
            updaterState_ = 5;
        }
        break;
    case 5:
        if (flashRdy_) {
            log("Update Ready");
            updaterState_ = 6;
        }
        break;
    case 6:
        endUpdate();
        updaterState_ = 7;
        break;
    case 7:
        // There is no repeat in this state; without an answer the overall timeout ends the wait.
        if (state_.ackReceived == bus::END_UPDATE) {
            log("Firmware updated to " + versionText());
            stopUpdaterTimer();
        }
        break;
    default:
        break;
    }
}

// ---- blocks ----

void Updater::timerFw_Tick()
{
    // The busy test comes first, so the 100% below is reported only after the last block's busy
    // flag has been cleared.
    if (state_.flashBsy)
        return;
    if (imageDataPtr_ < image_.length()) {
        bus::Trace::line("");
        bus::Trace::line("WRITE FLASH BLOCK " + std::to_string(imageBlockNum_), bus::TraceColour::DarkGrey);
        sendDataImageBlock(imageBlockNum_);
        ++imageBlockNum_;
        // Integer division comes first: 3 blocks give 33, 66 and 99, and the closing branch sets
        // 100. The max avoids a division by zero.
        const int progress = (100 / std::max(numImageBlocks_, 1)) * imageBlockNum_;
        log("Start Update..." + std::to_string(progress) + "%", false);
        host_.updaterProgress(progress);
    } else {
        log("Start Update...100%", false);
        host_.updaterProgress(100);
        stopFwTimer();
        flashRdy_ = true;
    }
}

void Updater::sendDataImageBlock(int blocknum)
{
    const std::array<uint8_t, bus::flashBlockSize> block = image_.block(blocknum);
    // Advances by the bytes really left, so a 5008-byte image goes 2048, 4096, 5008 and then
    // stops. The inner min keeps the unsigned subtraction from wrapping.
    imageDataPtr_ += std::min<size_t>(bus::flashBlockSize, image_.length() - std::min(imageDataPtr_, image_.length()));
    const bus::Frame frame =
        bus::writeFlashBlock(static_cast<uint8_t>(blocknum), host_.forceUpdate(), image_.version(), block);
    state_.frameReceiving = false;
    // Busy before the bytes leave: an answer that comes back at once must
    // find the flag set, or its clearing would be lost and the stream stall.
    state_.flashBsy = true;
    sender_.sendHexUpdaterCmd(frame);
}

// ---- manual buttons ----

void Updater::buttonEnterBoot_Click() { enterBootloader(); }

void Updater::buttonStartUpdate_Click() { startUpdate(); }

void Updater::buttonSendFw_Click()
{
    // Blocks are sent only after START_UPDATE, whose sender sets this flag; sendEndUpdate clears
    // it.
    if (!state_.bUpdaterMode)
        return;
    prepareBlocks();
}

// Leaves ackReceived alone, unlike endUpdate.
void Updater::buttonEndUpdate_Click() { sendEndUpdate(); }

void Updater::buttonExitBootClick() { sender_.sendHexBmsCmd(bus::exitBootloader(), "EXIT_BOOTLOADER"); }

} // namespace service
