/*
 * Plays a capture file back through the begin, feed and end callbacks given to the constructor.
 * startReplay() opens the file, runs begin and arms a single-shot timer; step() then feeds one
 * portion, moves the bar and rearms the timer until the capture has no more to give. replay_ is
 * set exactly while a replay runs, and the button's meaning follows it. stopReplay() only tears
 * down; its callers decide whether end runs and what the label says.
 */
#include "replay_controls.h"

#include <QCheckBox>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// Bytes decoded per slice when replaying as fast as possible: a few
// milliseconds of work, so the window keeps painting in between.
constexpr size_t sliceBytes = 64 * 1024;

QString defaultChooser(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, ReplayControls::tr("Open capture"), QDir::current().filePath("Recordings"),
                                        ReplayControls::tr("Captures (*.pcapng *.pcap);;All files (*)"));
}

} // namespace

ReplayControls::ReplayControls(std::function<void()> begin, Feed feed, std::function<void()> end, QWidget* parent)
    : QWidget(parent), begin_(std::move(begin)), feed_(std::move(feed)), end_(std::move(end)),
      chooseFile_(defaultChooser)
{
    setObjectName("replayControls");
    resize(873, rowHeight);
    cmdOpenCapture = new QPushButton(tr("Open capture…"), this);
    cmdOpenCapture->setObjectName("cmdOpenCapture");
    cmdOpenCapture->setGeometry(0, 0, 120, 26);
    cbRecordedPace = new QCheckBox(tr("Recorded pace"), this);
    cbRecordedPace->setObjectName("cbRecordedPace");
    cbRecordedPace->setGeometry(128, 0, 120, 26);
    pbReplay = new QProgressBar(this);
    pbReplay->setObjectName("pbReplay");
    pbReplay->setGeometry(252, 3, 200, 20);
    pbReplay->setRange(0, 1000);
    pbReplay->setValue(0);
    lblReplay = new QLabel(this);
    lblReplay->setObjectName("lblReplay");
    lblReplay->setGeometry(460, 0, 413, 26);
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ReplayControls::step);
    connect(cmdOpenCapture, &QPushButton::clicked, this, &ReplayControls::cmdOpenCapture_Click);
}

ReplayControls::~ReplayControls() = default;

void ReplayControls::cmdOpenCapture_Click()
{
    if (replaying()) {
        stopReplay();
        // A stop by the user still goes through finish(), so the end callback can deliver what was
        // decoded so far, and the label is not red.
        finish(tr("%1: replay stopped").arg(fileName_), false);
        return;
    }
    const QString path = chooseFile_(this);
    if (!path.isEmpty())
        startReplay(path);
}

bool ReplayControls::startReplay(const QString& path)
{
    // Drops a running replay without calling end_ or emitting replayFinished(). It comes before
    // the guard, so a refused start has still ended the previous replay.
    stopReplay();
    if (startGuard_) {
        if (const QString refusal = startGuard_(); !refusal.isEmpty()) {
            showResult(tr("%1: not replayed, %2").arg(QFileInfo(path).fileName(), refusal), true);
            return false;
        }
    }
    capture::ReadError error;
    std::string message;
    auto replay = capture::CaptureReplay::open(QFile::encodeName(path).toStdString(), error, message);
    fileName_ = QFileInfo(path).fileName();
    if (!replay) {
        showResult(fileName_ + ": " + QString::fromStdString(message), true);
        return false;
    }
    replay_ = std::move(replay);
    // The pace is fixed for the whole replay; the check box stays disabled until stopReplay() so
    // that it keeps showing the pace in use.
    paced_ = cbRecordedPace->isChecked();
    cmdOpenCapture->setText(tr("Stop replay"));
    cbRecordedPace->setEnabled(false);
    lblReplay->setStyleSheet({});
    lblReplay->setText(tr("%1: replaying").arg(fileName_));
    pbReplay->setValue(0);
    if (begin_)
        begin_();
    // Started after begin_(), so time spent preparing does not count against the recorded pace.
    // The zero timer runs the first step from the event loop, after this method has returned true.
    clock_.start();
    timer_->start(0);
    return true;
}

void ReplayControls::stopReplay()
{
    // May be called when nothing is replaying. The progress bar is left where it got to.
    timer_->stop();
    if (!replay_)
        return;
    replay_.reset();
    cmdOpenCapture->setText(tr("Open capture…"));
    cbRecordedPace->setEnabled(true);
}

void ReplayControls::interrupt(const QString& why)
{
    if (!replaying())
        return;
    // Unlike a stop from the button, this skips finish(), so end_ does not run.
    stopReplay();
    showResult(tr("%1: replay stopped, %2").arg(fileName_, why), true);
}

void ReplayControls::step()
{
    if (!replay_)
        return;
    // With recorded pace the elapsed time sets the limit and the byte count is unbounded;
    // otherwise no time is passed and sliceBytes is the limit.
    const auto elapsedUs =
        paced_ ? std::optional<int64_t>(clock_.nsecsElapsed() / 1000) : std::optional<int64_t>();
    const auto state = replay_->feed([this](std::span<const uint8_t> bytes) { feed_(bytes); },
                                     paced_ ? size_t(-1) : sliceBytes, elapsedUs);
    pbReplay->setValue(static_cast<int>(replay_->progress() * 1000));
    if (state == capture::CaptureReplay::State::More) {
        int wait = 0;
        if (paced_) {
            // Microseconds until the next packet become a timer wait of 0 to 1000 ms. Due at
            // 2,500,000 with 2,450,000 elapsed gives 50 ms; an overdue packet gives 0; a gap of
            // five seconds is waited out in steps of at most one second.
            if (const auto due = replay_->nextDueUs())
                wait = static_cast<int>(std::clamp<int64_t>((*due - clock_.nsecsElapsed() / 1000) / 1000, 0, 1000));
        }
        timer_->start(wait);
        return;
    }
    // The count must be read before stopReplay(), which destroys replay_.
    const QString bytes = QLocale().toString(static_cast<qulonglong>(replay_->bytesFed()));
    const bool truncated = state == capture::CaptureReplay::State::Truncated;
    const QString text =
        truncated ? tr("%1: %2 %3 bytes replayed, up to the cut.")
                        .arg(fileName_, QString::fromStdString(capture::describe(capture::ReadError::Truncated)), bytes)
                  : tr("%1: %2 bytes replayed.").arg(fileName_, bytes);
    stopReplay();
    // Progress may have ended just short of the maximum, for instance by rounding down or at a
    // cut, so the bar is filled explicitly.
    pbReplay->setValue(1000);
    finish(text, truncated);
}

void ReplayControls::finish(const QString& text, bool error)
{
    // end_ runs before the signal, so whoever handles replayFinished() sees its results already
    // delivered.
    if (end_)
        end_();
    showResult(text, error);
}

void ReplayControls::showResult(const QString& text, bool error)
{
    lblReplay->setStyleSheet(error ? "color: red" : "");
    lblReplay->setText(text);
    // Also sent when a start is refused, the file cannot be opened or a replay is interrupted, so
    // receivers must not assume that begin_ or end_ ran.
    emit replayFinished();
}
