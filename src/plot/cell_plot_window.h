#pragma once
// A window of its own beside the main window: cell voltage and temperature
// over time, one line per balancer whose "Select" box is ticked in a list,
// drawn from the cell history. The two charts share the time axis; the
// voltage chart shows the list's colour classes as faint bands. Lines of one
// battery share a hue; a list beside the charts names each line by cell id
// and battery.
//
// The window follows the newest tick over the chosen span until the user
// zooms (mouse wheel) or pans (drag); "Reset zoom" returns to following.
// "Pause" freezes the view while the history keeps growing. Closing the
// window only hides it.
//
// The list is any model whose column 0 carries the "Select" check boxes
// (Qt::CheckStateRole), row r standing for balancer id r + 1.
//
// Threading: window thread only.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Kept out of this header: moc cannot parse the standard library's concepts
// that the core headers pull in.
namespace tester {
class CellHistory;
class CellPlotData;
}

class QAbstractItemModel;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGraphicsItem;
class QLabel;
class QListWidget;
class QPushButton;
class QValueAxis;

class CellPlotWindow : public QWidget {
    Q_OBJECT
public:
    static const QString kPictureFilter;
    static const QString kDataFilter;
    // The spans offered, in minutes.
    static constexpr std::array<int, 4> spanMinutes{1, 5, 15, 60};

    // Asks for the file to save to, starting at `startFileName` with
    // `filter`; an empty name when the user cancels. Replaceable so that a
    // test can answer without a modal dialog.
    using SaveFileDialogHook = std::function<QString(const QString& startFileName, const QString& filter)>;

    CellPlotWindow(const tester::CellHistory& history, QAbstractItemModel* list, const QString& listCaption,
                   QWidget* parent = nullptr);
    ~CellPlotWindow() override;

    // A "Plot" button on `tab` that shows this window, in the row of the
    // tab's top controls and above them, so that no panel there takes its clicks.
    QPushButton* addOpenButton(QWidget* tab, const char* objectName);

    // After each list refresh: follows the new tick unless paused or hidden.
    void refresh();

    bool savePicture(const QString& fileName);
    bool saveData(const QString& fileName);
    // An empty hook restores the file dialog.
    void setSaveFileDialog(SaveFileDialogHook hook);
    // Asked when the extension added to a chosen name names an existing
    // file: true replaces it. An empty hook restores the message box.
    using OverwriteQuestionHook = std::function<bool(const QString& fileName)>;
    void setOverwriteQuestion(OverwriteQuestionHook hook);

    // Balancer ids drawn, ascending, and what is drawn of each: points in
    // seconds since the history began and values, colour and name. Empty
    // for an id that is not drawn.
    std::vector<int> lineIds() const;
    QList<QPointF> voltagePoints(int id) const;
    QList<QPointF> temperaturePoints(int id) const;
    QColor lineColour(int id) const;
    QString lineName(int id) const;
    // The labels on the time axis, left to right.
    QStringList timeLabels() const;
    bool paused() const { return paused_; }
    bool following() const;
    // The time span shown, in wall-clock milliseconds.
    double viewStartMs() const;
    double viewEndMs() const;

    // What the mouse does, also callable directly: zoom the time axis by
    // `factor` (< 1 zooms in) about `atMs`; pan by a share of the view.
    void zoomTime(double factor, double atMs);
    void pan(int chart, double timeShare, double valueShare);

public slots:
    void cmdPause_Click();
    void cmdResetZoom_Click();
    void cmdSavePicture_Click();
    void cmdSaveData_Click();
    void cbSpan_SelectedIndexChanged(int index);
    void cbClockTime_Toggled(bool on);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // How a line of the data shows.
    struct Look {
        QColor colour;
        QString name;
    };
    struct Chart {
        QChartView* view = nullptr;
        QChart* chart = nullptr;
        QValueAxis* y = nullptr;
        QGraphicsItem* lines = nullptr;  // paints the lines and the time grid inside the plot area
        QGraphicsItem* time = nullptr;   // the time axis' marks, labels and title under it
        QRectF shownPlot;                // the plot area at the last full repaint
    };

    QList<QPointF> points(int id, int chart, double unit) const;
    void listChanged(int firstRow, int lastRow, const QList<int>& roles);
    bool isTicked(int id) const;
    void syncLines();
    void colourLines();
    void fillLegend();
    // `follow`: a view that follows moves to the newest tick first.
    void updatePlots(bool follow = true);
    void applyAxes();
    struct TimeTick {
        QString label;
        double at;  // seconds since the history began
        bool operator==(const TimeTick&) const = default;
    };
    QList<TimeTick> timeTicks() const;
    QString runSaveFileDialog(const QString& startFileName, const QString& filter);
    // The file to write, with its extension; empty when cancelled.
    QString askSaveFileName(const QString& startFileName, const QString& filter, const char* extension);
    void showStatus(const QString& text);

    QAbstractItemModel* list_;
    std::unique_ptr<tester::CellPlotData> data_;  // the lines, the view, the axes' ranges
    std::array<Chart, 2> charts_;  // voltage, temperature
    std::map<int, Look> looks_;    // by balancer id, as data_'s lines
    QWidget* plotArea = nullptr;
    QListWidget* legend = nullptr;  // names and colours of the lines
    QPushButton* cmdPause = nullptr;
    QComboBox* cbSpan = nullptr;
    QPushButton* cmdResetZoom = nullptr;
    QCheckBox* cbClockTime = nullptr;
    QPushButton* cmdSavePicture = nullptr;
    QPushButton* cmdSaveData = nullptr;
    QLabel* labelStatus = nullptr;
    QFileDialog* saveFileDialog1 = nullptr;  // made on first use
    SaveFileDialogHook saveFileDialog;
    OverwriteQuestionHook overwriteQuestion;

    bool paused_ = false;
    bool selectionPending_ = false;
    QList<TimeTick> shownTicks_;
    bool clockTime_ = false;
};
