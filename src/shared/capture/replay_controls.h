#pragma once
// "Open capture…" on the Data Sniffer tab: feeds the bytes a capture
// received to the sniffer's decoder again, as fast as it can or at the pace
// they were recorded ("Recorded pace"), with a progress bar. The decoding
// runs on the window thread in short slices, so the window stays live.
//
// Threading: window thread only.
#include "capture/replay.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class ReplayControls : public QWidget {
    Q_OBJECT
public:
    using Feed = std::function<void(std::span<const uint8_t>)>;
    static constexpr int rowHeight = 26;
    // begin: runs before the first byte (a fresh decoder); feed: takes the
    // bytes in order; end: runs after the last.
    ReplayControls(std::function<void()> begin, Feed feed, std::function<void()> end, QWidget* parent = nullptr);
    ~ReplayControls() override;

    // Asks for the capture to open; an empty result cancels. Tests replace it.
    using FileChooser = std::function<QString(QWidget* parent)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

    // Asked before a replay starts: a reason to refuse it, or an empty text.
    using StartGuard = std::function<QString()>;
    void setStartGuard(StartGuard guard) { startGuard_ = std::move(guard); }

    void cmdOpenCapture_Click();
    // Starts replaying `path`; false (and the reason in the label) when it
    // is refused or cannot be read as a capture of the loop.
    bool startReplay(const QString& path);
    void stopReplay();
    // Stops a running replay and says `why` in the label.
    void interrupt(const QString& why);
    bool replaying() const { return replay_ != nullptr; }

    QPushButton* cmdOpenCapture = nullptr;
    QCheckBox* cbRecordedPace = nullptr;
    QProgressBar* pbReplay = nullptr;
    QLabel* lblReplay = nullptr;

signals:
    void replayFinished();

protected:
    // The capture's stamp, in milliseconds since the epoch, of the packet
    // being fed (valid inside the feed callback).
    int64_t packetTimeMs() const { return replay_ ? replay_->packetTimeUs() / 1000 : 0; }

private:
    void step();
    void finish(const QString& text, bool error);
    void showResult(const QString& text, bool error);

    std::function<void()> begin_;
    Feed feed_;
    std::function<void()> end_;
    FileChooser chooseFile_;
    StartGuard startGuard_;
    std::unique_ptr<capture::CaptureReplay> replay_;
    QString fileName_;
    bool paced_ = false;
    QElapsedTimer clock_;
    QTimer* timer_ = nullptr;
};
