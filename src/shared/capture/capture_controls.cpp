/*
 * Runs the start/stop button and status label around a capture::CaptureWriter that records serial
 * traffic. writer_ is the state the rest turns on: while it is set a capture is active, the button
 * means stop and a 250 ms timer refreshes the byte count. Starting creates the writer first and
 * taps the link after it; stopping takes the tap off before the writer is stopped. A failure
 * reported by the writer is queued to the window thread, goes through the same stop path and then
 * leaves its reason in the label.
 */
#include "capture_controls.h"

#include "link/serial_link.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

QString defaultChooser(QWidget* parent, const QString& suggested)
{
    // Overwriting is refused later, so the dialog need not ask about it.
    return QFileDialog::getSaveFileName(parent, CaptureControls::tr("Capture to"), suggested,
                                        CaptureControls::tr("pcapng captures (*.pcapng)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

} // namespace

CaptureControls::CaptureControls(SerialLink& link, std::function<QString()> portName, QWidget* parent)
    : QWidget(parent), link_(link), portName_(std::move(portName)), chooseFile_(defaultChooser)
{
    setObjectName("captureControls");
    resize(560, 30);
    cmdCapture = new QPushButton(tr("Capture…"), this);
    cmdCapture->setObjectName("cmdCapture");
    cmdCapture->setGeometry(0, 2, 110, 26);
    lblCapture = new QLabel(this);
    lblCapture->setObjectName("lblCapture");
    lblCapture->setGeometry(120, 2, 440, 26);
    labelTimer_ = new QTimer(this);
    labelTimer_->setInterval(250);
    connect(labelTimer_, &QTimer::timeout, this, &CaptureControls::refreshLabel);
    connect(cmdCapture, &QPushButton::clicked, this, &CaptureControls::cmdCapture_Click);
}

// The child widgets still exist here, as QWidget's destructor deletes them later, so stopCapture()
// can still update the button and label.
CaptureControls::~CaptureControls() { stopCapture(); }

QString CaptureControls::suggestedFileName()
{
    return QDir::current().filePath("Recordings/capture_" +
                                    QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".pcapng");
}

void CaptureControls::cmdCapture_Click()
{
    if (capturing()) {
        stopCapture();
        return;
    }
    // The dialog is offered a name in this folder, so the folder has to exist before it opens.
    // Both paths are relative to the working directory.
    QDir().mkpath("Recordings");
    const QString path = chooseFile_(this, suggestedFileName());
    if (!path.isEmpty())
        startCapture(path);
}

bool CaptureControls::startCapture(const QString& path)
{
    // Ends a running capture first, so one link never has two writers. This happens even if the
    // new file then cannot be started.
    stopCapture();
    capture::CaptureOptions options;
    options.path = QFile::encodeName(path).toStdString();
    options.portName = portName_ ? portName_().toStdString() : std::string();
    std::string error;
    std::shared_ptr<capture::CaptureWriter> writer = capture::CaptureWriter::start(options, error);
    if (!writer) {
        showError(QString::fromStdString(error));
        return false;
    }
    QPointer<CaptureControls> self(this);
    // The writer can outlive this widget, so the handler holds a QPointer, not a bare this. The
    // queued call moves the work to the window thread, where self is checked again in case the
    // widget went away meanwhile.
    writer->setStopHandler([self](const std::string& reason) {
        const QString text = QString::fromStdString(reason);
        QMetaObject::invokeMethod(
            self.data(), [self, text] { if (self) self->stoppedByWriter(text); }, Qt::QueuedConnection);
    });
    writer_ = writer;
    fileName_ = QFileInfo(path).fileName();
    // The tap keeps the writer alive until the port thread lets it go.
    link_.setTap([writer](bool inbound, std::span<const uint8_t> bytes) {
        writer->record(inbound ? capture::Direction::Inbound : capture::Direction::Outbound, bytes);
    });
    cmdCapture->setText(tr("Stop capture"));
    lblCapture->setStyleSheet({});
    refreshLabel();
    labelTimer_->start();
    return true;
}

void CaptureControls::stopCapture()
{
    if (!writer_)
        return;
    // Order matters: the tap goes first so that no further bytes are sent to a stopping writer,
    // and refreshLabel() must run before writer_ is reset, because it returns early without one.
    // That last refresh puts the final size in the label.
    link_.setTap({});
    writer_->stop();
    labelTimer_->stop();
    refreshLabel();
    writer_.reset();
    cmdCapture->setText(tr("Capture…"));
}

void CaptureControls::stoppedByWriter(const QString& reason)
{
    // The reason arrives queued, so the user may have stopped the capture by then; with no writer_
    // left it is dropped.
    if (!writer_)
        return;
    const QString name = fileName_;
    stopCapture();
    // Comes after stopCapture(), whose label refresh would otherwise overwrite the reason.
    showError(name + ": " + reason);
}

void CaptureControls::refreshLabel()
{
    if (!writer_)
        return;
    lblCapture->setText(tr("%1 — %2 bytes%3")
                            .arg(fileName_, QLocale().toString(static_cast<qulonglong>(writer_->fileBytes())),
                                 writer_->running() ? QString() : tr(" (saved)")));
}

void CaptureControls::showError(const QString& text)
{
    lblCapture->setStyleSheet("color: red");
    lblCapture->setText(text);
}
