#pragma once
// The four-channel scope window: line charts of what Add() is given, and an
// export of the chart as a waveform file (raw, TAB text or CSV). The main
// window creates one and keeps it hidden; it also works on its own.
//
// Threading: window thread only.
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Kept out of this header: moc cannot parse the standard library's concepts
// that the core headers pull in.
namespace LTSpice {
class FormatterLTSpice;
struct SeriesPoint;
using Series = std::vector<SeriesPoint>;
} // namespace LTSpice

class QChart;
class QChartView;
class QCheckBox;
class QFileDialog;
class QLineSeries;
class QPushButton;
class QValueAxis;

class scope : public QWidget {
    Q_OBJECT
public:
    // Shared by every scope window; channel numbers are positions here.
    static const QStringList channels;

    // The export dialog's filters ("name (*.ext)" entries joined by ";;").
    static const QString kRealFilter;
    static const QString kComplexFilter;

    struct SaveFileChoice {
        QString fileName;
        QString selectedFilter;
    };
    // Asks the user for the export file, starting at `startFileName` (may be
    // empty) with `filter`; nothing when the user cancels. Replaceable so
    // that a test or a caller can answer without a modal dialog.
    using SaveFileDialogHook =
        std::function<std::optional<SaveFileChoice>(const QString& startFileName, const QString& filter)>;

    explicit scope(QWidget* parent = nullptr);
    ~scope() override;

    // Appends `value` to the series of `channel`; X is the point's number in
    // that series. A channel without a series is ignored.
    void Add(quint8 channel, double value);
    // Removes every point of every series.
    void Clear();

    // Fill the formatter from the chart and write the file. False when the
    // chart does not fit the formatter or the file cannot be written; no
    // error leaves these functions.
    bool ExportRaw(const QString& fileName);
    bool ExportText(const QString& fileName);
    bool ExportCsv(const QString& fileName);

    // An empty hook restores the file dialog.
    void setSaveFileDialog(SaveFileDialogHook hook);

    const LTSpice::FormatterLTSpice& formatter() const;

public slots:
    void cmdExport_Click();
    void cmdClear_Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // A control placed at its design position and kept at fixed distances
    // from the sides it is anchored to when the window is resized.
    struct Anchored {
        QWidget* widget;
        QRect design;
        bool left, top, right, bottom;
    };
    struct ValueRange {
        double min = 0;
        double max = 0;
        bool any = false;
    };

    void placeControls();
    void setSecondaryAxis(int channel, bool secondary);
    void updateRanges();
    bool exportWith(const QString& fileName, void (LTSpice::FormatterLTSpice::*write)(const std::string&));
    std::vector<LTSpice::Series> chartSeries() const;
    std::optional<SaveFileChoice> runSaveFileDialog1(const QString& startFileName, const QString& filter);

    QChartView* chart1 = nullptr;
    QChart* chartArea = nullptr;
    QValueAxis* axisX = nullptr;
    QValueAxis* axisY = nullptr;  // primary, left
    QValueAxis* axisY2 = nullptr; // secondary, right
    QPushButton* cmdExport = nullptr;
    QPushButton* cmdClear = nullptr;
    std::vector<QLineSeries*> series;
    std::vector<QCheckBox*> visibleBoxes;
    std::vector<QCheckBox*> axisBoxes;
    std::vector<ValueRange> ranges;
    std::vector<Anchored> anchored;
    QFileDialog* saveFileDialog1 = nullptr; // made on first use
    SaveFileDialogHook saveFileDialog;
    std::unique_ptr<LTSpice::FormatterLTSpice> lt;
};
