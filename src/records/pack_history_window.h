#pragma once
// "Pack history": search a pack by its serial or one of its balancers', its
// timeline (sightings, updates, calibrations, runs with verdicts), a run's
// measurements, one balancer's values over its runs as a plot, and the
// pack's history as CSV. Questions go to a reader thread with its own
// connection to the store, so a slow server never freezes the window.
// Window thread only.
#include "records/store.h"
#include "records/target.h"

#include <QWidget>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class PackRecords;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

// Runs questions in order on a thread of its own, against a store it opens
// itself; what a question returns runs afterwards on the window thread.
class HistoryReader {
public:
    using Reply = std::function<void()>;
    using Job = std::function<Reply(records::Store&)>;

    HistoryReader(records::Target target, QObject* context, std::function<void(const QString&)> onError);
    ~HistoryReader();
    void ask(Job job);
    // True once the answer to every question asked so far has been shown.
    bool idle() const;

private:
    void run();

    records::Target target_;
    QObject* context_;
    std::function<void(const QString&)> onError_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    // Window thread only, shared with the answers on their way there.
    struct Shared {
        bool alive = true;
        int unanswered = 0;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

class PackHistoryWindow : public QWidget {
    Q_OBJECT
public:
    PackHistoryWindow(PackRecords& records, QWidget* parent);
    ~PackHistoryWindow() override;

    // Shows the pack (or the pack of the balancer) with this serial, typed
    // as the lists show it (\xNN for a byte).
    void search(const QString& typed);
    void refreshPacks();
    void exportCsv();
    // The questions asked so far are answered (tests).
    bool idle() const { return reader_->idle(); }

    QLineEdit* tbSearch = nullptr;
    QPushButton* cmdSearch = nullptr;
    QPushButton* cmdExportCsv = nullptr;
    QPushButton* cmdRecordsSettings = nullptr;
    QListWidget* lstPacks = nullptr;
    QLabel* lblPack = nullptr;
    QTableWidget* timelineView = nullptr;
    QTableWidget* measurementsView = nullptr;
    QComboBox* cbBalancer = nullptr;
    QComboBox* cbMeasurement = nullptr;
    QChartView* balancerChart = nullptr;
    QLabel* lblHistoryStatus = nullptr;

    // Where "Export CSV…" writes; a file dialog unless a test replaces it.
    std::function<QString()> chooseExportFile;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void showPack(const std::optional<records::PackSummary>& pack, const std::vector<records::Event>& events,
                  const std::vector<records::Bytes>& balancers, const QString& via);
    void timelineRowChanged(int row);
    void balancerChanged(int index);
    void measurementChanged(int index);
    void showSeries(const std::vector<records::SeriesPoint>& points, const QString& title);
    void say(const QString& text, bool problem = false);
    void openSettings();
    void storeChanged();
    void newReader();

    PackRecords& records_;
    std::unique_ptr<HistoryReader> reader_;
    std::optional<records::Bytes> pack_;
    std::vector<records::Event> events_;
};
