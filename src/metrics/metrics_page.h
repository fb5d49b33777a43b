#pragma once
// The "Metrics" tab: asking the batteries for their usage metrics, storing
// metrics records as metrics files, and showing a dropped metrics file one
// instance at a time with its time-in-range matrix.
//
// Threading: window thread, except requestMetrics(), which any thread may
// call (its log line is handed to the window thread and waited for).
#include "bus/sender.h"
#include "metrics/metrics_file.h"
#include "metrics/metrics_reader.h"
#include "metrics/metrics_state.h"

#include <QListWidget>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;

// listBox2: takes dropped files and offers them as a copy.
class MetricsDropList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

signals:
    void filesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

// MetricsMatrix: a 6 x 26 grid of fixed-height rows and percentage columns;
// labels are child widgets, lines and numbers come from the paint handler.
class MetricsMatrixTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnCount = 6;
    static constexpr int rowCount = 26;
    static constexpr int rowHeightPx = 20;

    explicit MetricsMatrixTable(QWidget* parent = nullptr);

    int columnWidth(int column) const;
    int rowHeight(int row) const;
    QRect cellRect(int row, int column) const;

    std::function<void(QWidget*, QPainter&)> paintHandler;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

class MetricsPage : public QWidget {
    Q_OBJECT
public:
    MetricsPage(QWidget* parent, bus::BusSender& sender, std::function<void()> stopPollTimer);
    ~MetricsPage() override;

    // Any thread. Logs "Fetching instance N" and sends one REQUEST_METRICS.
    void requestMetrics(int32_t instance_id);
    // Forgets the active file and the display selection, requests instance 1.
    void requestAllMetrics();

    // Stores state().metricsMetadata (or `record`) in the active metrics file.
    // A file that cannot be created or written is reported in the log list.
    bool storeMetricsInActiveFile();
    bool storeMetricsInActiveFile(const metrics::MetricsMetadata& record);
    bool createMetricsDataFile();

    // The drop on listBox2: the first path ending in "txt" is shown.
    void DragDropParseMetricsFile(const QStringList& paths);

    void displayMetricData();
    void incrementSelectedMetricToDisplay();
    void decrementSelectedMetricToDisplay();
    void resetMetricsDisplay();
    void metricsToggleFormatting();
    // Creates the matrix's row and column labels; done by the constructor,
    // later calls do nothing.
    void setDefaultMetricsMatrixData();
    void addItemToMetricsConsoleListBox(const QString& item);

    // The paint handler of MetricsMatrix.
    void MetricsMatrix_Paint_cpp(QWidget* sender, QPainter& painter);
    // The number text of table cell (row, column) as the paint handler draws
    // it; empty where nothing is drawn.
    QString matrixCellText(int row, int column) const;

    // Where metrics files go ("Metrics" in the working directory by default).
    void setMetricsDirectory(const std::filesystem::path& directory);

    // At shutdown: requests from other threads stop waiting for the window.
    void stopHandOvers() { handOversStopped_ = true; }

    metrics::MetricsState& state() { return state_; }
    int metricsFormattingToggle() const { return metricsFormattingToggle_; }

    // Controls, by their names.
    QGroupBox* groupBox17 = nullptr;
    QPushButton* button14 = nullptr;
    QListWidget* listBox4 = nullptr;
    MetricsDropList* listBox2 = nullptr;
    QGroupBox* groupBox21 = nullptr;
    QLabel* label143 = nullptr;
    QPushButton* button13 = nullptr;
    QPushButton* button12 = nullptr;
    QGroupBox* groupBox19 = nullptr;
    QLineEdit* tbLifeSpan = nullptr;
    QLineEdit* tbCyclesBeforeEOL = nullptr;
    QLineEdit* tbIR100_110 = nullptr;
    QLineEdit* tbIR110_120 = nullptr;
    QLineEdit* tbIR120_130 = nullptr;
    QLineEdit* tbIR130_150 = nullptr;
    QLineEdit* tbIR150_175 = nullptr;
    QLineEdit* tbIR175_200 = nullptr;
    QLineEdit* tbIR200_225 = nullptr;
    QLineEdit* tbIROver225 = nullptr;
    QLineEdit* tbSecsInUndervoltage = nullptr;
    QLineEdit* tbSecsInOvervoltage = nullptr;
    QLineEdit* tbSecsInSub01C = nullptr;
    QGroupBox* groupBox18 = nullptr;
    QPushButton* btnToggleFormattingMetrics = nullptr;
    MetricsMatrixTable* MetricsMatrix = nullptr;

private:
    void button14_Click();
    QGroupBox* buildFetchingGroup();
    QGroupBox* buildDataGroup();
    QGroupBox* buildMatrixGroup();
    std::array<QLineEdit*, 13> valueBoxes() const;

    bus::BusSender& sender_;
    std::function<void()> stopPollTimer_;
    metrics::MetricsState state_;
    metrics::MetricsFileWriter writer_;
    int metricsFormattingToggle_ = 0;
    bool matrixLabelsCreated_ = false;
    std::atomic<bool> handOversStopped_{false};
};
