/*
 * Shows battery metrics in value boxes and a painted matrix, and sends the requests that fetch
 * them. Fetching stops the poll timer, resets the instance label and sends a request for the
 * instance that state_ names. Dropping a file or stepping with the arrow buttons changes the
 * selection in state_, and displayMetricData() then fills the label and boxes and repaints the
 * matrix. The table widget knows only its geometry and grid; the page draws the numbers through
 * its paint handler, straight from state_.
 */
#include "metrics/metrics_page.h"

#include "bus/commands.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Fixed size of the table in pixels; the column widths are shares of it.
constexpr int matrixWidth = 569;
constexpr int matrixHeight = 547;
// Per mille of the width, columns 0..5.
constexpr std::array<int, MetricsMatrixTable::columnCount> columnShare{150, 175, 175, 175, 175, 150};

// A string_view need not end in a null character, so the length is passed along.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont labelFont()
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPointSize(8);
    return f;
}

} // namespace

// ---- listBox2 ----

void MetricsDropList::dragEnterEvent(QDragEnterEvent* e)
{
    // listBox2_DragEnter: any file drag is offered as a copy; the drop decides.
    if (e->mimeData()->hasUrls()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

// Repeats the test from dragEnterEvent(), because the list view's own move handler judges by what
// its model accepts and could refuse the files.
void MetricsDropList::dragMoveEvent(QDragMoveEvent* e)
{
    if (e->mimeData()->hasUrls()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void MetricsDropList::dropEvent(QDropEvent* e)
{
    if (!e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    QStringList paths;
    // Local files become plain paths; other URLs are kept as their text, and the receiver decides
    // what to do with them.
    for (const QUrl& url : e->mimeData()->urls())
        paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // The base class handler is not called, so the drop adds no items to the list itself.
    emit filesDropped(paths);
}

// ---- MetricsMatrix ----

MetricsMatrixTable::MetricsMatrixTable(QWidget* parent) : QWidget(parent)
{
    setFixedSize(matrixWidth, matrixHeight);
    setAutoFillBackground(false);
}

// Integer division rounds down: at 569 pixels a share of 150 gives 85 and 175 gives 99. The six
// columns add up to 566, leaving 3 pixels unused at the right.
int MetricsMatrixTable::columnWidth(int column) const
{
    return width() * columnShare[static_cast<size_t>(column)] / 1000;
}

int MetricsMatrixTable::rowHeight(int) const { return rowHeightPx; }

// Adds up the rounded widths of the columns before it, so neighbouring cells meet without gaps.
// Column 2 starts at 85 + 99 = 184.
QRect MetricsMatrixTable::cellRect(int row, int column) const
{
    int left = 0;
    for (int c = 0; c < column; ++c)
        left += columnWidth(c);
    int top = 0;
    for (int r = 0; r < row; ++r)
        top += rowHeight(r);
    return {left, top, columnWidth(column), rowHeight(row)};
}

void MetricsMatrixTable::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Single-line cell borders under everything else.
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    // A one-pixel outline covers one pixel more than the rectangle's size, so each is shrunk by
    // one to stay inside its cell.
    for (int r = 0; r < rowCount; ++r)
        for (int c = 0; c < columnCount; ++c)
            p.drawRect(cellRect(r, c).adjusted(0, 0, -1, -1));
    // The handler is optional and runs after the grid, so its lines and text lie on top.
    if (paintHandler)
        paintHandler(this, p);
}

void MetricsMatrixTable::resizeEvent(QResizeEvent*)
{
    for (QObject* child : children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (!label)
            continue;
        // Labels carry their cell as dynamic properties set by setDefaultMetricsMatrixData();
        // children without both are left where they are.
        const QVariant row = label->property("matrixRow");
        const QVariant column = label->property("matrixColumn");
        if (row.isValid() && column.isValid())
            label->setGeometry(cellRect(row.toInt(), column.toInt()));
    }
}

// ---- MetricsPage ----

MetricsPage::MetricsPage(QWidget* parent, bus::BusSender& sender, std::function<void()> stopPollTimer)
    : QWidget(parent), sender_(sender), stopPollTimer_(std::move(stopPollTimer))
{
    setObjectName(QStringLiteral("metricsPage"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(buildFetchingGroup());
    layout->addWidget(buildDataGroup());
    layout->addWidget(buildMatrixGroup());
    layout->addStretch(1);
    // Needs the table that buildMatrixGroup() creates, so it follows the groups.
    setDefaultMetricsMatrixData();
}

MetricsPage::~MetricsPage() { stopHandOvers(); }

QGroupBox* MetricsPage::buildFetchingGroup()
{
    groupBox17 = new QGroupBox(tr("Fetching Metrics"), this);
    groupBox17->setObjectName(QStringLiteral("groupBox17"));
    auto* v = new QVBoxLayout(groupBox17);

    button14 = new QPushButton(tr("Get All Metrics"), groupBox17);
    button14->setObjectName(QStringLiteral("button14"));
    connect(button14, &QPushButton::clicked, this, [this] { button14_Click(); });
    v->addWidget(button14);

    listBox4 = new QListWidget(groupBox17);
    listBox4->setObjectName(QStringLiteral("listBox4"));
    v->addWidget(listBox4, 2);

    listBox2 = new MetricsDropList(groupBox17);
    listBox2->setObjectName(QStringLiteral("listBox2"));
    listBox2->setAcceptDrops(true);
    // Item views receive drag events through their viewport, so the viewport has to accept drops
    // as well as the list.
    listBox2->viewport()->setAcceptDrops(true);
    listBox2->setDragDropMode(QAbstractItemView::DropOnly);
    listBox2->addItem(tr("Drop metrics .txt here"));
    connect(listBox2, &MetricsDropList::filesDropped, this,
            [this](const QStringList& paths) { DragDropParseMetricsFile(paths); });
    v->addWidget(listBox2, 1);

    groupBox21 = new QGroupBox(groupBox17);
    groupBox21->setObjectName(QStringLiteral("groupBox21"));
    auto* nav = new QHBoxLayout(groupBox21);
    button13 = new QPushButton(QStringLiteral("<"), groupBox21);
    button13->setObjectName(QStringLiteral("button13"));
    label143 = new QLabel(qs(metrics::noInstanceLabel), groupBox21);
    label143->setObjectName(QStringLiteral("label143"));
    label143->setAlignment(Qt::AlignCenter);
    button12 = new QPushButton(QStringLiteral(">"), groupBox21);
    button12->setObjectName(QStringLiteral("button12"));
    nav->addWidget(button13);
    nav->addWidget(label143, 1);
    nav->addWidget(button12);
    connect(button13, &QPushButton::clicked, this, [this] { decrementSelectedMetricToDisplay(); });
    connect(button12, &QPushButton::clicked, this, [this] { incrementSelectedMetricToDisplay(); });
    v->addWidget(groupBox21);
    return groupBox17;
}

QGroupBox* MetricsPage::buildDataGroup()
{
    groupBox19 = new QGroupBox(tr("Metrics Data"), this);
    groupBox19->setObjectName(QStringLiteral("groupBox19"));
    auto* grid = new QGridLayout(groupBox19);
    // Holds the address of the member pointer, so that one loop can create the boxes and store
    // each in its own field.
    struct Row {
        const char* label;
        const char* name;
        QLineEdit** box;
    };
    const Row rows[] = {
        {"LifeSpan:", "tbLifeSpan", &tbLifeSpan},
        {"cyclesBeforeEOL:", "tbCyclesBeforeEOL", &tbCyclesBeforeEOL},
        {"secsAtIRRange100_110perc:", "tbIR100_110", &tbIR100_110},
        {"secsAtIRRange110_120perc:", "tbIR110_120", &tbIR110_120},
        {"secsAtIRRange120_130perc:", "tbIR120_130", &tbIR120_130},
        {"secsAtIRRange130_150perc:", "tbIR130_150", &tbIR130_150},
        {"secsAtIRRange150_175perc:", "tbIR150_175", &tbIR150_175},
        {"secsAtIRRange175_200perc:", "tbIR175_200", &tbIR175_200},
        {"secsAtIRRange200_225perc:", "tbIR200_225", &tbIR200_225},
        {"secsAtIRAbove225perc:", "tbIROver225", &tbIROver225},
        {"secsInUndervoltage:", "tbSecsInUndervoltage", &tbSecsInUndervoltage},
        {"secsInOvervoltage:", "tbSecsInOvervoltage", &tbSecsInOvervoltage},
        {"secsInSub01C:", "tbSecsInSub01C", &tbSecsInSub01C},
    };
    int r = 0;
    for (const Row& row : rows) {
        grid->addWidget(new QLabel(QString::fromLatin1(row.label), groupBox19), r, 0);
        *row.box = new QLineEdit(groupBox19);
        (*row.box)->setObjectName(QString::fromLatin1(row.name));
        grid->addWidget(*row.box, r, 1);
        ++r;
    }
    // After the loop r is 13, the empty row below the last box. It takes the spare height and
    // keeps the boxes together at the top.
    grid->setRowStretch(r, 1);
    return groupBox19;
}

QGroupBox* MetricsPage::buildMatrixGroup()
{
    groupBox18 = new QGroupBox(tr("Metrics Matrix"), this);
    groupBox18->setObjectName(QStringLiteral("groupBox18"));
    auto* grid = new QGridLayout(groupBox18);

    btnToggleFormattingMetrics = new QPushButton(tr("Toggle formatting"), groupBox18);
    btnToggleFormattingMetrics->setObjectName(QStringLiteral("btnToggleFormattingMetrics"));
    connect(btnToggleFormattingMetrics, &QPushButton::clicked, this, [this] { metricsToggleFormatting(); });
    grid->addWidget(btnToggleFormattingMetrics, 0, 0, 1, 3, Qt::AlignLeft);

    auto* top = new QLabel(tr("Time in temperature range"), groupBox18);
    top->setAlignment(Qt::AlignCenter);
    grid->addWidget(top, 1, 1);
    auto* left = new QLabel(tr("Time in SoC% range"), groupBox18);
    left->setWordWrap(true);
    left->setAlignment(Qt::AlignCenter);
    grid->addWidget(left, 2, 0);
    auto* right = new QLabel(tr("Time in C-rate range"), groupBox18);
    right->setWordWrap(true);
    right->setAlignment(Qt::AlignCenter);
    grid->addWidget(right, 2, 2);

    MetricsMatrix = new MetricsMatrixTable(groupBox18);
    MetricsMatrix->setObjectName(QStringLiteral("MetricsMatrix"));
    // The table calls back into the page for its contents, as the data and the formatting toggle
    // live here.
    MetricsMatrix->paintHandler = [this](QWidget* sender, QPainter& p) { MetricsMatrix_Paint_cpp(sender, p); };
    grid->addWidget(MetricsMatrix, 2, 1);
    grid->setRowStretch(3, 1);
    return groupBox18;
}

// The order is a contract: displayMetricData() writes shown.values[i] into box i, so index 0 is
// the life span and index 12 the time below 1C. Change both sides together.
std::array<QLineEdit*, 13> MetricsPage::valueBoxes() const
{
    return {tbLifeSpan,  tbCyclesBeforeEOL, tbIR100_110,          tbIR110_120,         tbIR120_130,
            tbIR130_150, tbIR150_175,       tbIR175_200,          tbIR200_225,         tbIROver225,
            tbSecsInUndervoltage, tbSecsInOvervoltage, tbSecsInSub01C};
}

void MetricsPage::setDefaultMetricsMatrixData()
{
    // Runs once; a second pass would stack another set of labels on the first.
    if (matrixLabelsCreated_)
        return;
    matrixLabelsCreated_ = true;
    auto add = [this](int row, int column, std::string_view text, Qt::Alignment align) {
        auto* label = new QLabel(qs(text), MetricsMatrix);
        label->setFont(labelFont());
        label->setAlignment(align);
        // Lets the grid painted by the table show through, and the next attribute passes mouse
        // events on to the table.
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setProperty("matrixRow", row);
        label->setProperty("matrixColumn", column);
        label->setGeometry(MetricsMatrix->cellRect(row, column));
        // A child added to a widget that is already visible stays hidden until it is shown.
        label->show();
    };
    // Row 0 holds the temperature headings, shifted by one because column 0 belongs to the SoC
    // labels.
    for (int t = 0; t < metrics::temperatureRanges; ++t)
        add(0, t + 1, metrics::temperatureRangeLabels[static_cast<size_t>(t)], Qt::AlignCenter);
    // The SoC labels repeat for each C-rate block: rows 1 and 1 + socRanges both take label 0.
    for (int r = 1; r < MetricsMatrixTable::rowCount; ++r)
        add(r, 0, metrics::socRangeLabels[static_cast<size_t>((r - 1) % metrics::socRanges)],
            Qt::AlignRight | Qt::AlignVCenter);
    // Each C-rate label sits in the last column on the first row of its block, so the label for c
    // = 2 is on row 1 + 2 * socRanges.
    for (int c = 0; c < metrics::cRateRanges; ++c)
        add(1 + c * metrics::socRanges, 5, metrics::cRateRangeLabels[static_cast<size_t>(c)],
            Qt::AlignLeft | Qt::AlignVCenter);
}

void MetricsPage::addItemToMetricsConsoleListBox(const QString& item)
{
    listBox4->addItem(item);
    listBox4->scrollToBottom();
}

// Logs the request and sends its frame. The log line is a widget change and must run on the page's
// thread, while the send happens on the caller's.
void MetricsPage::requestMetrics(int32_t instance_id)
{
    const auto request = metrics::metricsRequest(instance_id);
    const QString line = QString::fromStdString(request.logLine);
    // A blocking queued call to one's own thread would deadlock, so that case writes directly.
    // From another thread the caller waits until the line is added; once hand-overs are stopped
    // the line is dropped, but the frame is still sent.
    if (QThread::currentThread() == thread()) {
        addItemToMetricsConsoleListBox(line);
    } else if (!handOversStopped_) {
        QMetaObject::invokeMethod(
            this, [this, line] { addItemToMetricsConsoleListBox(line); }, Qt::BlockingQueuedConnection);
    }
    sender_.sendHexBmsCmd(request.frame, bus::commandInfo(bus::REQUEST_METRICS)->name);
}

void MetricsPage::button14_Click()
{
    // Not restarted here: the next tab change restarts polling.
    if (stopPollTimer_)
        stopPollTimer_();
    requestAllMetrics();
}

// Sends a single request, for the instance that startFetchAll() leaves in state_.
void MetricsPage::requestAllMetrics()
{
    resetMetricsDisplay();
    metrics::startFetchAll(state_);
    requestMetrics(state_.instanceIDToFetch);
}

bool MetricsPage::createMetricsDataFile()
{
    std::string error;
    if (writer_.createMetricsDataFile(state_, error))
        return true;
    // Writes to the list box directly, so this method belongs on the page's thread, as do the
    // store functions below.
    addItemToMetricsConsoleListBox(QString::fromStdString(error));
    return false;
}

// Shorthand that stores the record currently held in state_.
bool MetricsPage::storeMetricsInActiveFile() { return storeMetricsInActiveFile(state_.metricsMetadata); }

bool MetricsPage::storeMetricsInActiveFile(const metrics::MetricsMetadata& record)
{
    std::string error;
    if (writer_.storeMetricsInActiveFile(state_, record, error))
        return true;
    addItemToMetricsConsoleListBox(QString::fromStdString(error));
    return false;
}

void MetricsPage::setMetricsDirectory(const std::filesystem::path& directory)
{
    // The old writer is replaced as a whole, along with anything it kept about its active file.
    writer_ = metrics::MetricsFileWriter(directory);
}

void MetricsPage::DragDropParseMetricsFile(const QStringList& paths)
{
    // The first path ending in txt is shown and the rest of the drop is ignored. If none matches,
    // the display stays as it was.
    for (const QString& path : paths) {
        if (path.endsWith(QStringLiteral("txt"))) {
            state_.selectedMetricsFileToDisplay = path.toStdString();
            displayMetricData();
            return;
        }
    }
}

void MetricsPage::displayMetricData()
{
    auto shown = metrics::displayMetricData(state_);
    // The label is updated whatever the outcome. The boxes change only for Shown, so after any
    // other result they keep their earlier values.
    label143->setText(QString::fromStdString(shown.label));
    if (shown.outcome != metrics::MetricsDisplay::Outcome::Shown)
        return;
    const auto boxes = valueBoxes();
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->setText(QString::fromStdString(shown.values[i]));
    // The numbers are not stored in widgets, so a repaint is what makes the table read state_
    // again.
    MetricsMatrix->update();
}

void MetricsPage::incrementSelectedMetricToDisplay()
{
    // The display is rebuilt only when the state reports that the step was taken; otherwise
    // nothing is reread.
    if (metrics::incrementSelectedMetricToDisplay(state_))
        displayMetricData();
}

void MetricsPage::decrementSelectedMetricToDisplay()
{
    if (metrics::decrementSelectedMetricToDisplay(state_))
        displayMetricData();
}

// Resets the label alone; the value boxes and the matrix keep what they show.
void MetricsPage::resetMetricsDisplay() { label143->setText(qs(metrics::noInstanceLabel)); }

void MetricsPage::metricsToggleFormatting()
{
    // 0 shows formatted durations and 1 the raw numbers; matrixCellText() applies the choice at
    // the next paint.
    metricsFormattingToggle_ = metricsFormattingToggle_ == 0 ? 1 : 0;
    MetricsMatrix->update();
}

// Takes table coordinates, where row 0 and column 0 are headings: cell (1, 1) reads
// MatrixData[0][0]. Headings, cells outside the data and a matrix not yet filled give an empty
// string, so the array is never indexed out of range.
QString MetricsPage::matrixCellText(int row, int column) const
{
    if (!state_.MatrixDataContainsActualData || row < 1 || row >= MetricsMatrixTable::rowCount || column < 1 ||
        column > metrics::matrixColumns)
        return {};
    const int32_t value = state_.MatrixData[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
    return metricsFormattingToggle_ == 0 ? QString::fromStdString(metrics::metricsSecondsFormatting(value))
                                         : QString::number(value);
}

// Draws the heavy dividers and then the cell texts. It is called from the table's paintEvent(), so
// sender must be a MetricsMatrixTable for the cast to hold.
void MetricsPage::MetricsMatrix_Paint_cpp(QWidget* sender, QPainter& painter)
{
    auto* table = static_cast<MetricsMatrixTable*>(sender);
    painter.setPen(QPen(Qt::black, 2));
    const int h = table->height();
    const int w = table->width();
    int x = 0;
    for (int c = 0; c < MetricsMatrixTable::columnCount - 1; ++c) {
        x += table->columnWidth(c);
        // Only the edges beside the label columns are drawn thick: at 569 pixels these lie at x =
        // 85 and x = 85 + 4 * 99 = 481.
        if (c == 0 || c == 4)
            painter.drawLine(x, 0, x, h);
    }
    int y = 0;
    for (int r = 0; r < MetricsMatrixTable::rowCount; ++r) {
        y += table->rowHeight(r);
        // y is already the bottom of row r, so the lines fall under the heading row and then under
        // every fifth row after it.
        if (r % 5 == 0)
            painter.drawLine(0, y, w, y);
    }

    // The dividers appear even without data; only the numbers are held back.
    if (!state_.MatrixDataContainsActualData)
        return;
    // Uses the page's font in place of the one the table's painter started with.
    painter.setFont(font());
    painter.setPen(Qt::black);
    for (int r = 1; r < MetricsMatrixTable::rowCount; ++r)
        for (int c = 1; c <= metrics::matrixColumns; ++c)
            painter.drawText(table->cellRect(r, c), Qt::AlignCenter, matrixCellText(r, c));
}
