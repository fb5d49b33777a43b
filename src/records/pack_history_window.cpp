/*
 * Shows the recorded history of one pack: its timeline, the measurements of a chosen run and one
 * balancer's values plotted over time. Store queries run one after another on HistoryReader's
 * thread. The window hands it a job that leaves the widgets alone and returns a reply, and that
 * reply is posted back to the window's thread, where it fills them. Choosing a pack, a timeline
 * row or a combo entry asks the next question, so code that refills those widgets blocks their
 * signals or relies on handlers ignoring index -1. When the store changes, the reader is replaced
 * before the view is emptied.
 */
#include "pack_history_window.h"

#include "pack_records.h"
#include "records_settings_dialog.h"
#include "bus/serial_text.h"
#include "common/whole_file.h"
#include "records/pg_db.h"
#include "tester/text_format.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>

namespace {

// The one text form of a serial on screen. search() parses typed or clicked text back with
// parseTerminalSerial and finds a balancer's combo entry by comparing this text, so lists and
// lookups must keep using the same function.
QString shown(std::string_view bytes) { return QString::fromStdString(bus::terminalSerial(bytes)); }

QString timeText(records::Micros t) { return QString::fromStdString(records::formatTime(t)); }

// NaN stands for a value that was not measured and gives an empty cell; other values get up to ten
// significant digits.
QString number(double v) { return std::isnan(v) ? QString() : QString::number(v, 'g', 10); }

// Each verdict its own colour: a marginal pack or an aborted run must not
// look like a failed one. A pass keeps the table's own colour.
QColor verdictColour(std::string_view v)
{
    if (v == "fail" || v == "error")
        return Qt::red;
    if (v == "marginal")
        return QColor(0xC0, 0x80, 0x00);
    if (v == "aborted")
        return QColor(0x80, 0x40, 0xC0);
    if (v == "skipped")
        return Qt::gray;
    // An invalid colour means "no colour of its own"; it covers a pass as well as verdicts not
    // named above, so callers test isValid() before using it.
    return {};
}

void colourVerdict(QTableWidgetItem* item, std::string_view v)
{
    if (const QColor c = verdictColour(v); c.isValid())
        item->setForeground(c);
}

// Called by HistoryReader::run on the reader's thread, so the store is opened, used and closed
// there and a slow connection does not hold up the window.
std::unique_ptr<records::Store> openReader(const records::Target& t)
{
    if (t.shared())
        return std::make_unique<records::Store>(std::make_unique<records::PgDb>(t.location));
    return records::openSqliteStore(t.location);
}

// Failures first, then marginal values, then the rest: what a person looks
// for in a run of a few thousand values.
int verdictOrder(std::string_view v)
{
    if (v == "fail" || v == "error")
        return 0;
    if (v == "marginal")
        return 1;
    if (v == "aborted")
        return 2;
    if (v == "pass")
        return 4;
    // "skipped" and unknown verdicts rank here, after an aborted entry but still ahead of the
    // passes.
    return 3;
}

// Holds the numeric sort key beside the displayed text; cells without it sort as text.
constexpr int sortRole = Qt::UserRole + 1;

// Sorts by the key it carries (a number, a verdict's rank) where it has one,
// else by its text.
class SortItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override
    {
        // Both cells need a key. If just one has it, the text decides, so a column should carry
        // keys in all its rows or in none.
        const QVariant a = data(sortRole), b = other.data(sortRole);
        if (a.isValid() && b.isValid())
            return a.toDouble() < b.toDouble();
        return QTableWidgetItem::operator<(other);
    }
};

QTableWidget* table(const char* name, const QStringList& headers, QWidget* parent)
{
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    // Serials and measurement names are read whole: the columns take their
    // texts' width and the table scrolls instead of cutting them.
    t->setTextElideMode(Qt::ElideNone);
    t->setWordWrap(false);
    return t;
}

// The row must already exist, and sorting must be off while cells are set: with sorting on, the
// table may move the row as soon as its sort column is filled, and later cells would land in
// another row. The table takes ownership of the items.
void setRow(QTableWidget* t, int row, const QStringList& cells)
{
    for (int c = 0; c < cells.size(); ++c)
        t->setItem(row, c, new SortItem(cells[c]));
}

// The helpers here are not members and have no tr() of their own; the fixed context puts their
// texts with the window's translations.
QString tx(const char* text) { return QCoreApplication::translate("PackHistoryWindow", text); }

// "1–8, 10, 12–16"
QString ranges(const std::set<int64_t>& v)
{
    QStringList parts;
    for (auto it = v.begin(); it != v.end();) {
        const int64_t first = *it;
        int64_t last = first;
        // The inner loop moves the shared iterator past the whole run, which is why the outer loop
        // has no step. It relies on the set being sorted and free of duplicates: {1, 2, 3, 5}
        // gives "1–3, 5".
        for (++it; it != v.end() && *it == last + 1; ++it)
            last = *it;
        parts << (last == first ? QString::number(first) : QString("%1–%2").arg(first).arg(last));
    }
    return parts.join(", ");
}

// "v01.02" or "v01.01 ×3, v01.02 ×13"
QString versions(const std::map<int64_t, int>& v)
{
    QStringList parts;
    for (const auto& [version, count] : v) {
        const QString name = QString::fromStdString(tester::versionToString(static_cast<uint32_t>(version)));
        // The counts appear only when versions differ; with a single version the caller's text
        // already gives the number of balancers.
        parts << (v.size() == 1 ? name : QString("%1 ×%2").arg(name).arg(count));
    }
    return parts.join(", ");
}

// Discovery records each balancer of a connection on its own; in the
// timeline a connection is one row. The sightings of one connection come
// from one station, a few seconds apart at most, and name each balancer
// once (a balancer seen again is a new connection or new firmware).
constexpr records::Micros sameConnectionUs = 60'000'000;

struct TimelineRow {
    records::Event event;  // the first of a connection's sightings
    QString balancer;
    QString details;
};

// Builds one row per event, except that sightings of one connection fold into the row of the
// first. rows and groups grow together, so groups[i] belongs to rows[i]. The groups hold pointers
// into oldestFirst, which must be in ascending time and stay unchanged meanwhile.
std::vector<TimelineRow> timelineRows(const std::vector<records::Event>& oldestFirst)
{
    std::vector<TimelineRow> rows;
    std::vector<std::vector<const records::Event*>> groups;
    for (const auto& e : oldestFirst) {
        if (e.kind == records::Event::Kind::sighting && !groups.empty() && !groups.back().empty()) {
            auto& g = groups.back();
            const auto& head = *g.front();
            const bool seen = std::any_of(g.begin(), g.end(), [&](const auto* x) { return x->balancer == e.balancer; });
            // The gap is measured from the last sighting in the group, not the first: sightings at
            // 0, 50 and 100 s join into one row, while one at 0 and the next at 61 s do not.
            // Another station or a balancer already in the group starts a new row.
            if (head.station == e.station && e.time - g.back()->time <= sameConnectionUs && !seen) {
                g.push_back(&e);
                continue;
            }
        }
        rows.push_back({e, shown(e.balancer), shown(e.summary())});
        // An event that is not a sighting gets an empty group. That closes the connection before
        // it, since only the last group is ever extended, and keeps the two vectors at the same
        // length.
        groups.push_back(e.kind == records::Event::Kind::sighting ? std::vector<const records::Event*>{&e}
                                                                  : std::vector<const records::Event*>{});
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& g = groups[i];
        // A lone sighting keeps its own serial and summary; only real groups get the combined
        // text.
        if (g.size() < 2)
            continue;
        std::map<int64_t, int> firmware, boot;
        std::set<int64_t> positions;
        for (const auto* x : g) {
            ++firmware[x->a];
            ++boot[x->b];
            positions.insert(x->n);
        }
        rows[i].balancer = tx("%1 balancers").arg(g.size());
        rows[i].details = tx("firmware %1, bootloader %2, positions %3")
                              .arg(versions(firmware), versions(boot), ranges(positions));
    }
    return rows;
}

} // namespace

// ---- reader ----

HistoryReader::HistoryReader(records::Target target, QObject* context, std::function<void(const QString&)> onError)
    : target_(std::move(target)), context_(context), onError_(std::move(onError))
{
    // Started in the body, not the initialiser list, because run() uses the mutex, the queue and
    // the shared state at once and they must all be constructed by then.
    thread_ = std::thread([this] { run(); });
}

HistoryReader::~HistoryReader()
{
    // Set before the join, so an answer already posted, or posted by the job now running, is
    // dropped when its turn comes on the window's thread.
    shared_->alive = false;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    // Waits for the job in progress; a long query therefore holds up the caller until it returns.
    // Jobs still queued were cleared above and never run.
    thread_.join();
}

void HistoryReader::ask(Job job)
{
    // Counted before the job is queued, so the answer cannot be subtracted before the question was
    // added.
    ++shared_->unanswered;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

// A question counts until its reply reaches the context's thread, not merely until the store has
// answered.
bool HistoryReader::idle() const { return shared_->unanswered == 0; }

// The reader thread's loop. One thread and one queue keep answers in the order of the questions,
// so of two quick searches the later one is shown last.
void HistoryReader::run()
{
    std::unique_ptr<records::Store> store;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // The condition is checked under the lock, so a job queued before the wait begins is
            // not missed and a spurious wake-up goes back to sleep.
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Reply reply;
        QString error;
        try {
            // Opened at the first question, not at construction, so a store that cannot be opened
            // shows up as the error of that question, and the next question tries again.
            if (!store)
                store = openReader(target_);
            // Runs without the lock, so ask() from the window does not wait for a query.
            reply = job(*store);
        } catch (const std::exception& e) {
            store.reset();  // opened afresh for the next question
            error = QString::fromStdString(e.what());
        }
        // Delivered only while the window lives (the context guards it) and
        // this reader is still its reader: an answer from a store left
        // behind must not land in the new store's view.
        QMetaObject::invokeMethod(
            context_,
            [onError = onError_, reply = std::move(reply), error, shared = shared_] {
                // Before the check for alive, so that dropped answers are counted off too.
                --shared->unanswered;
                if (!shared->alive)
                    return;
                if (!error.isEmpty())
                    onError(error);
                else if (reply)
                    reply();
            },
            Qt::QueuedConnection);
    }
}

// ---- window ----

PackHistoryWindow::PackHistoryWindow(PackRecords& records, QWidget* parent)
    : QWidget(parent, Qt::Window), records_(records)
{
    setObjectName("packHistoryWindow");
    setWindowTitle(tr("Pack history"));
    resize(1000, 700);

    tbSearch = new QLineEdit(this);
    tbSearch->setObjectName("tbSearch");
    tbSearch->setPlaceholderText(tr("Serial of a pack or a balancer"));
    cmdSearch = new QPushButton(tr("Search"), this);
    cmdSearch->setObjectName("cmdSearch");
    cmdExportCsv = new QPushButton(tr("Export CSV…"), this);
    cmdExportCsv->setObjectName("cmdExportCsv");
    // Stays disabled until showPack() has a pack to export.
    cmdExportCsv->setEnabled(false);
    cmdRecordsSettings = new QPushButton(tr("Store…"), this);
    cmdRecordsSettings->setObjectName("cmdRecordsSettings");
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Serial:"), this));
    top->addWidget(tbSearch, 1);
    top->addWidget(cmdSearch);
    top->addWidget(cmdExportCsv);
    top->addWidget(cmdRecordsSettings);

    lstPacks = new QListWidget(this);
    lstPacks->setObjectName("lstPacks");
    lblPack = new QLabel(this);
    lblPack->setObjectName("lblPack");
    lblPack->setWordWrap(true);
    timelineView = table("timelineView", {tr("Time"), tr("Event"), tr("Station"), tr("Balancer"), tr("Details"), tr("Verdict")}, this);
    measurementsView =
        table("measurementsView",
              {tr("Name"), tr("Value"), tr("Unit"), tr("Low"), tr("High"), tr("Verdict"), tr("Pack"), tr("Balancer")},
              this);
    cbBalancer = new QComboBox(this);
    cbBalancer->setObjectName("cbBalancer");
    cbMeasurement = new QComboBox(this);
    cbMeasurement->setObjectName("cbMeasurement");
    auto* chart = new QChart;
    chart->legend()->hide();
    balancerChart = new QChartView(chart, this);
    balancerChart->setObjectName("balancerChart");
    balancerChart->setMinimumHeight(180);
    lblHistoryStatus = new QLabel(this);
    lblHistoryStatus->setObjectName("lblHistoryStatus");
    lblHistoryStatus->setWordWrap(true);

    auto* plotRow = new QHBoxLayout;
    plotRow->addWidget(new QLabel(tr("Balancer:"), this));
    plotRow->addWidget(cbBalancer, 1);
    plotRow->addWidget(new QLabel(tr("Value:"), this));
    plotRow->addWidget(cbMeasurement, 1);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(lblPack);
    rightLayout->addWidget(timelineView, 3);
    rightLayout->addWidget(measurementsView, 2);
    rightLayout->addLayout(plotRow);
    rightLayout->addWidget(balancerChart, 2);
    auto* split = new QSplitter(this);
    split->addWidget(lstPacks);
    split->addWidget(right);
    split->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(lblHistoryStatus);

    connect(cmdSearch, &QPushButton::clicked, this, [this] { search(tbSearch->text()); });
    connect(tbSearch, &QLineEdit::returnPressed, this, [this] { search(tbSearch->text()); });
    connect(lstPacks, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        tbSearch->setText(item->text());
        search(item->text());
    });
    // Moving through the list by keyboard or mouse searches at once. The row is -1 when nothing is
    // current, for example after the list is emptied.
    connect(lstPacks, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) {
            tbSearch->setText(lstPacks->item(row)->text());
            search(lstPacks->item(row)->text());
        }
    });
    connect(timelineView, &QTableWidget::currentCellChanged, this, [this](int row) { timelineRowChanged(row); });
    connect(cbBalancer, &QComboBox::currentIndexChanged, this, &PackHistoryWindow::balancerChanged);
    connect(cbMeasurement, &QComboBox::currentIndexChanged, this, &PackHistoryWindow::measurementChanged);
    connect(cmdExportCsv, &QPushButton::clicked, this, &PackHistoryWindow::exportCsv);
    connect(cmdRecordsSettings, &QPushButton::clicked, this, &PackHistoryWindow::openSettings);
    connect(&records_, &PackRecords::storeChanged, this, &PackHistoryWindow::storeChanged);

    // A replaceable function, so the file name can come from elsewhere than this dialog. An empty
    // name, as from a cancelled dialog, means no export.
    chooseExportFile = [this] {
        return QFileDialog::getSaveFileName(this, tr("Export pack history"), QString(), tr("CSV files (*.csv)"));
    };
    // Last, when the label that say() writes errors to already exists.
    newReader();
}

// Members go before the QWidget base, so the reader's thread has been joined while the window is
// still a valid context for its replies.
PackHistoryWindow::~PackHistoryWindow() = default;

void PackHistoryWindow::newReader()
{
    // Ends the old reader before the new one is built; assigning alone would construct the new
    // one, with its thread, while the old was still running.
    reader_.reset();
    reader_ = std::make_unique<HistoryReader>(records_.target(), this,
                                              [this](const QString& e) { say(e, true); });
}

void PackHistoryWindow::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Asked on each show, so packs recorded while the window was closed appear in the list.
    refreshPacks();
}

void PackHistoryWindow::say(const QString& text, bool problem)
{
    lblHistoryStatus->setText(text);
    // Set each time, so an ordinary message also takes away the red of an earlier problem.
    lblHistoryStatus->setStyleSheet(problem ? "color: red;" : "");
}

void PackHistoryWindow::refreshPacks()
{
    // The outer lambda runs on the reader's thread and only collects data; the inner one owns that
    // data and runs on the window's thread, where widgets may be touched. The other questions
    // follow the same pattern.
    reader_->ask([this](records::Store& s) -> HistoryReader::Reply {
        auto packs = s.packs();
        std::string notice = s.notice();
        return [this, packs = std::move(packs), notice] {
            // Refilling the list can change its current row, which would start a search nobody
            // asked for.
            const QSignalBlocker block(lstPacks);
            lstPacks->clear();
            for (const auto& p : packs)
                lstPacks->addItem(shown(p.serial));
            // A notice from the store takes precedence over the remark that the list is empty.
            if (!notice.empty())
                say(QString::fromStdString(notice), true);
            else if (packs.empty())
                say(tr("No packs recorded yet."));
        };
    });
}

// Tries the serial as a pack first and then as a balancer, in which case the pack that owns it is
// shown. Text that parses to no bytes is ignored without a message.
void PackHistoryWindow::search(const QString& typed)
{
    const records::Bytes serial = bus::parseTerminalSerial(typed.trimmed().toStdString());
    if (serial.empty())
        return;
    reader_->ask([this, serial](records::Store& s) -> HistoryReader::Reply {
        auto pack = s.pack(serial);
        QString via;
        if (!pack) {
            if (auto owner = s.packOfBalancer(serial)) {
                pack = s.pack(*owner);
                via = tr(" (balancer %1)").arg(shown(serial));
            }
        }
        std::vector<records::Event> events;
        std::vector<records::Bytes> balancers;
        if (pack) {
            events = s.history(pack->serial);
            balancers = s.balancersOfPack(pack->serial);
        }
        return [this, pack, events = std::move(events), balancers = std::move(balancers), via, serial] {
            if (!pack) {
                say(tr("No pack or balancer with serial %1.").arg(shown(serial)), true);
                return;
            }
            showPack(pack, events, balancers, via);
            // A balancer's serial goes straight to its values.
            if (!via.isEmpty())
                cbBalancer->setCurrentIndex(cbBalancer->findText(shown(serial)));
        };
    });
}

// Expects pack to hold a value; search() returns before this call when it does not. Replaces
// everything shown for the previous pack and leaves no balancer selected.
void PackHistoryWindow::showPack(const std::optional<records::PackSummary>& pack,
                                 const std::vector<records::Event>& events,
                                 const std::vector<records::Bytes>& balancers, const QString& via)
{
    pack_ = pack->serial;
    // Newest first: what a person looks for is the last run.
    auto rows = timelineRows(events);
    std::reverse(rows.begin(), rows.end());
    events_.clear();
    // Kept in the order of the table's rows, because timelineRowChanged() uses the row number as
    // its index. The timeline therefore must not be made sortable without changing that lookup.
    for (const auto& row : rows)
        events_.push_back(row.event);
    // The product number is shown as four upper-case hex digits, so 26 becomes "001A"; a negative
    // one counts as unknown and becomes "-".
    lblPack->setText(tr("Pack %1%2: product %3, model %4, %5 balancers, %6 runs, first seen %7, last seen %8")
                         .arg(shown(pack->serial), via)
                         .arg(pack->productId < 0 ? QString("-")
                                                  : QString("%1").arg(pack->productId, 4, 16, QChar('0')).toUpper())
                         .arg(pack->model.empty() ? QString("-") : shown(pack->model))
                         .arg(pack->balancers)
                         .arg(pack->runs)
                         .arg(timeText(pack->firstSeen), timeText(pack->lastSeen)));
    {
        // Without this, rebuilding the rows could move the current cell and ask for a run's
        // measurements.
        const QSignalBlocker block(timelineView);
        timelineView->setRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            const auto& e = rows[static_cast<size_t>(r)].event;
            setRow(timelineView, r,
                   {timeText(e.time), QString::fromStdString(e.kindName()), shown(e.station),
                    rows[static_cast<size_t>(r)].balancer, rows[static_cast<size_t>(r)].details,
                    QString::fromStdString(e.verdict)});
            // Only runs are coloured; for other kinds of event the column keeps the table's
            // colour.
            if (e.kind == records::Event::Kind::run)
                colourVerdict(timelineView->item(r, 5), e.verdict);
        }
        timelineView->resizeColumnsToContents();
    }
    measurementsView->setRowCount(0);
    {
        const QSignalBlocker block(cbBalancer);
        cbBalancer->clear();
        // Each entry carries the raw serial as item data, and the queries use those bytes rather
        // than parsing the displayed text.
        for (const auto& b : balancers)
            cbBalancer->addItem(shown(b), QByteArray(b.data(), static_cast<qsizetype>(b.size())));
        // The first item added to an empty combo becomes current by itself. Going back to -1 makes
        // a later choice of that first entry a change that is signalled.
        cbBalancer->setCurrentIndex(-1);
    }
    cbMeasurement->clear();
    showSeries({}, QString());
    cmdExportCsv->setEnabled(true);
    // Counts the stored events, so it can exceed the number of rows where sightings were folded
    // together.
    say(tr("%1 events.").arg(events.size()));
}

void PackHistoryWindow::timelineRowChanged(int row)
{
    if (row < 0 || row >= static_cast<int>(events_.size()))
        return;
    const auto& e = events_[static_cast<size_t>(row)];
    if (e.kind != records::Event::Kind::run) {
        measurementsView->setRowCount(0);
        return;
    }
    // Copied, since events_ may be replaced before the reader gets to this job.
    const std::string uid = e.runUid;
    reader_->ask([this, uid](records::Store& s) -> HistoryReader::Reply {
        auto run = s.run(uid);
        return [this, run = std::move(run)] {
            // Off while the rows are filled, or they would be re-sorted under the loop and the
            // cells of one measurement scattered.
            measurementsView->setSortingEnabled(false);
            measurementsView->setRowCount(0);
            if (!run)
                return;
            measurementsView->setRowCount(static_cast<int>(run->measurements.size()));
            // Numbers sort as numbers, a value not measured after all others.
            const auto key = [](QTableWidgetItem* item, double v) {
                // NaN compares false with everything and would break the ordering a sort needs, so
                // the largest double stands in for it. A missing limit goes through the same path
                // as NaN.
                item->setData(sortRole, std::isnan(v) ? std::numeric_limits<double>::max() : v);
            };
            for (int r = 0; r < static_cast<int>(run->measurements.size()); ++r) {
                const auto& m = run->measurements[static_cast<size_t>(r)];
                setRow(measurementsView, r,
                       {QString::fromStdString(m.name), number(m.value), QString::fromStdString(m.unit),
                        m.low ? number(*m.low) : QString(), m.high ? number(*m.high) : QString(),
                        QString::fromStdString(m.verdict), shown(m.battery), shown(m.balancer)});
                key(measurementsView->item(r, 1), m.value);
                key(measurementsView->item(r, 3), m.low.value_or(std::nan("")));
                key(measurementsView->item(r, 4), m.high.value_or(std::nan("")));
                // The cell shows the verdict but sorts by rank: "pass", "fail", "marginal" carry
                // 4, 0, 1 and come out as fail, marginal, pass.
                measurementsView->item(r, 5)->setData(sortRole, verdictOrder(m.verdict));
                colourVerdict(measurementsView->item(r, 5), m.verdict);
            }
            // The sort is stable: within a verdict the run's own order stays.
            measurementsView->horizontalHeader()->setSortIndicator(5, Qt::AscendingOrder);
            // Switching sorting on sorts at once by the column and direction set just before, so
            // each run opens with its failures on top even if the user had sorted the previous one
            // differently.
            measurementsView->setSortingEnabled(true);
            measurementsView->resizeColumnsToContents();
            // Only what is known: no "by  at" for a run without operator or station.
            QString text = tr("Run of plan %1").arg(QString::fromStdString(run->plan));
            if (!run->planVersion.empty())
                text += " " + QString::fromStdString(run->planVersion);
            const QString who = QString::fromStdString(run->operatorName).trimmed();
            const QString where = QString::fromStdString(run->station).trimmed();
            if (!who.isEmpty())
                text += tr(" by %1").arg(who);
            if (!where.isEmpty())
                text += tr(" at %1").arg(where);
            // Names only the first report; " …" tells that there are more.
            text += ": " + QString::fromStdString(run->verdict) + tr("; reports: ") +
                    (run->reportFiles.empty() ? tr("none")
                                              : QString::fromStdString(run->reportFiles.front()) +
                                                    (run->reportFiles.size() > 1 ? " …" : ""));
            say(text);
        };
    });
}

void PackHistoryWindow::balancerChanged(int index)
{
    // First, so that names of the previous balancer are gone while the reader looks up the new
    // ones. The -1 this can signal is ignored by measurementChanged().
    cbMeasurement->clear();
    if (index < 0)
        return;
    const QByteArray raw = cbBalancer->itemData(index).toByteArray();
    // Built with an explicit length, so a zero byte inside a serial does not cut it short.
    const records::Bytes bal(raw.constData(), static_cast<size_t>(raw.size()));
    reader_->ask([this, bal](records::Store& s) -> HistoryReader::Reply {
        auto names = s.measurementNames(bal);
        return [this, names = std::move(names)] {
            // The first name added becomes the current one and triggers measurementChanged(),
            // which plots it without a further click.
            for (const auto& n : names)
                cbMeasurement->addItem(QString::fromStdString(n));
            // With no name added nothing is signalled, so the previous balancer's chart has to be
            // cleared here.
            if (names.empty())
                showSeries({}, QString());
        };
    });
}

void PackHistoryWindow::measurementChanged(int index)
{
    if (index < 0 || cbBalancer->currentIndex() < 0)
        return;
    const QByteArray raw = cbBalancer->currentData().toByteArray();
    const records::Bytes bal(raw.constData(), static_cast<size_t>(raw.size()));
    const std::string name = cbMeasurement->itemText(index).toStdString();
    // Composed now, from the selection the question is about; the combos may show something else
    // by the time the reply arrives.
    const QString title = shown(bal) + ": " + QString::fromStdString(name);
    reader_->ask([this, bal, name, title](records::Store& s) -> HistoryReader::Reply {
        auto points = s.series(bal, name);
        return [this, points = std::move(points), title] { showSeries(points, title); };
    });
}

// Redraws the chart from scratch. The points must be in ascending time, since the first and last
// set the range of the time axis. Without points the chart stays blank but for its title.
void PackHistoryWindow::showSeries(const std::vector<records::SeriesPoint>& points, const QString& title)
{
    QChart* chart = balancerChart->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes())
        chart->removeAxis(axis);
    chart->setTitle(title);
    if (points.empty())
        return;
    auto* line = new QLineSeries;
    line->setObjectName("balancerSeries");
    chart->addSeries(line);
    // Stored times are microseconds and the axis takes milliseconds. The extra millisecond gives a
    // single point a range that is not empty and the last limit step some length: 5,000,000 µs is
    // drawn at 5000 and the end lies at 5001.
    const double xEnd = static_cast<double>(points.back().time / 1000 + 1);
    // Points not passed, each verdict in the timeline's colour.
    std::map<QRgb, QScatterSeries*> marks;
    // Finds or creates the scatter series for a verdict's colour. Verdicts of one colour, such as
    // "fail" and "error", share a series named after whichever came first; a verdict without a
    // colour is marked red.
    const auto mark = [&](std::string_view verdict) {
        const QColor c = verdictColour(verdict).isValid() ? verdictColour(verdict) : QColor(Qt::red);
        auto& m = marks[c.rgb()];
        if (!m) {
            m = new QScatterSeries;
            m->setObjectName(QString("marks %1").arg(QString::fromStdString(std::string(verdict))));
            m->setColor(c);
            m->setMarkerSize(8);
        }
        return m;
    };
    // A run that measured nothing leaves no point (its row in the list says
    // so); it must not drag the axis to 0 or to NaN.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const auto widen = [&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    // The limits each run was judged by, as steps from that run to the next;
    // runs without a limit leave a gap.
    const auto limitLine = [&](const char* name, std::optional<double> records::SeriesPoint::*limit) {
        QLineSeries* s = nullptr;
        for (size_t i = 0; i < points.size(); ++i) {
            const auto& v = points[i].*limit;
            if (!v) {
                // Forgetting the series makes the next limit start a new one; continuing the old
                // one would draw a line across the gap.
                s = nullptr;
                continue;
            }
            if (!s) {
                s = new QLineSeries;
                s->setObjectName(name);
                QPen pen(Qt::darkGray);
                pen.setStyle(Qt::DashLine);
                s->setPen(pen);
                chart->addSeries(s);
            }
            const double from = static_cast<double>(points[i].time / 1000);
            const double to = i + 1 < points.size() ? static_cast<double>(points[i + 1].time / 1000) : xEnd;
            // Two points per run make the step. Limits of 3.0 at 1000 and 3.1 at 2000, the last
            // run, give (1000, 3.0), (2000, 3.0), (2000, 3.1), (2001, 3.1).
            s->append(from, *v);
            s->append(to, *v);
            // Limits widen the range too, so they stay in view when the measured values lie far
            // from them.
            widen(*v);
        }
    };
    limitLine("lowLimit", &records::SeriesPoint::low);
    limitLine("highLimit", &records::SeriesPoint::high);
    for (const auto& p : points) {
        const double x = static_cast<double>(p.time / 1000);
        if (std::isnan(p.value))
            continue;
        line->append(x, p.value);
        if (p.verdict != "pass")
            mark(p.verdict)->append(x, p.value);
        widen(p.value);
    }
    // Added once filled; from here the chart owns them.
    for (const auto& [colour, m] : marks)
        chart->addSeries(m);
    auto* x = new QDateTimeAxis;
    // Several runs a day are usual: the date alone would label them alike.
    x->setFormat("yyyy-MM-dd hh:mm");
    x->setLabelsAngle(-30);
    x->setRange(QDateTime::fromMSecsSinceEpoch(points.front().time / 1000, Qt::UTC),
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(xEnd), Qt::UTC));
    auto* y = new QValueAxis;
    // Neither a value nor a limit was found: 0 with the padding below gives an axis from -1 to 1.
    if (lo > hi)
        lo = hi = 0;
    // A tenth of the span on each side, so 3.0 to 4.0 is shown as 2.9 to 4.1. A flat line has no
    // span and gets 1.0 instead, as an axis needs some height.
    const double pad = hi > lo ? (hi - lo) * 0.1 : 1.0;
    y->setRange(lo - pad, hi + pad);
    // The whole chart is labelled with the first point's unit.
    y->setTitleText(QString::fromStdString(points.front().unit));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // After addAxis(), because a series can be attached only to an axis its chart already has. The
    // loop covers values, limits and marks, which must share one scale to be comparable.
    for (QAbstractSeries* s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

void PackHistoryWindow::exportCsv()
{
    if (!pack_)
        return;
    const QString file = chooseExportFile ? chooseExportFile() : QString();
    if (file.isEmpty())
        return;
    // The job gets its own copy; another pack may be on screen by the time it runs.
    const records::Bytes pack = *pack_;
    const std::string path = file.toStdString();
    reader_->ask([this, pack, path, file](records::Store& s) -> HistoryReader::Reply {
        // A failed export leaves no half file.
        const bool done = common::writeWholeFile(
                              path,
                              [&](std::ostream& out) {
                                  s.exportCsv(out, std::nullopt, pack);
                                  // Reports the stream's state, so output that failed on the way
                                  // counts as a failed export.
                                  return static_cast<bool>(out);
                              },
                              common::IfExists::Replace)
                              .ok();
        return [this, done, file] {
            if (done)
                say(tr("Exported to %1.").arg(file));
            else
                say(tr("Cannot write %1.").arg(file), true);
        };
    });
}

void PackHistoryWindow::openSettings()
{
    // A new store comes back through storeChanged.
    RecordsSettingsDialog dialog(records_, this);
    // Modal, but its own event loop still delivers the reader's replies to this window.
    dialog.exec();
}

void PackHistoryWindow::storeChanged()
{
    // Nothing of the old store may stay on screen as if it were the new one's;
    // answers the old reader still owes are dropped with it.
    newReader();
    pack_.reset();
    events_.clear();
    // Signals are not blocked here; a row of -1 is ignored by the handler, so clearing starts no
    // search.
    lstPacks->clear();
    lblPack->clear();
    timelineView->setRowCount(0);
    measurementsView->setRowCount(0);
    {
        const QSignalBlocker block(cbBalancer);
        cbBalancer->clear();
    }
    cbMeasurement->clear();
    showSeries({}, QString());
    cmdExportCsv->setEnabled(false);
    say(QString());
    // Last, so the question goes to the new reader and its reply fills a view that is already
    // empty.
    refreshPacks();
}
