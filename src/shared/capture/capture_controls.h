#pragma once
// "Capture…" / "Stop capture" and the capture's label on the Connection tab.
// A capture taps the serial link (every read and write, on the port thread)
// into a pcapng file written by a thread of its own; it runs in every mode
// until the user stops it or the file fails, and then says why in the label.
//
// Threading: window thread only. The stop reason from the writer thread
// comes back as a queued call.
#include "capture/capture_writer.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class SerialLink;

class CaptureControls : public QWidget {
    Q_OBJECT
public:
    // portName: the port chosen now, written into the file's header.
    CaptureControls(SerialLink& link, std::function<QString()> portName, QWidget* parent = nullptr);
    ~CaptureControls() override;

    // Asks for the file to capture to, starting from `suggested`; an empty
    // result cancels. Tests replace the dialog.
    using FileChooser = std::function<QString(QWidget* parent, const QString& suggested)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

    // "Recordings/capture_<date>_<time>.pcapng" under the working directory.
    static QString suggestedFileName();

    void cmdCapture_Click();
    bool capturing() const { return writer_ != nullptr; }
    // Starts without asking; false (and the reason in the label) on failure.
    bool startCapture(const QString& path);
    void stopCapture();

    QPushButton* cmdCapture = nullptr;
    QLabel* lblCapture = nullptr;

private:
    void refreshLabel();
    void stoppedByWriter(const QString& reason);
    void showError(const QString& text);

    SerialLink& link_;
    std::function<QString()> portName_;
    FileChooser chooseFile_;
    std::shared_ptr<capture::CaptureWriter> writer_;
    QString fileName_;
    QTimer* labelTimer_ = nullptr;
};
