/*
 * Serves a run's measurements to a table view and bounds how many rows it stores. While there is
 * room, add appends; after that it either counts the new value through omitOne or drops a passing
 * row to make space. The count appears as one extra row behind the stored ones, which rowCount and
 * data make up and rows_ does not contain. rank decides both which row may be dropped and how the
 * final sort orders them.
 */
#include "test_plan/measurement_model.h"
#include "bus/serial_text.h"

#include "plans/report.h"
#include "records/record.h"

#include <QColor>
#include <QLocale>

#include <algorithm>

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The reports' wording with the window's decimal separator: numbers for
// people follow the locale (versions and product ids carry no numbers).
QString forPeople(const std::string& text, bool numbers)
{
    QString s = qs(text);
    if (numbers)
        s.replace('.', QLocale().decimalPoint());
    return s;
}

// A lower rank needs the operator sooner. Pass and Skipped share rank 4 through the default, so
// add treats a skipped value like a passing one and the sort leaves the two in run order.
int rank(plans::Verdict v)
{
    switch (v) {
    case plans::Verdict::Fail: return 0;
    case plans::Verdict::Error: return 1;
    case plans::Verdict::Aborted: return 2;
    case plans::Verdict::Marginal: return 3;
    default: return 4;
    }
}

} // namespace

void MeasurementModel::clear()
{
    beginResetModel();
    rows_.clear();
    omitted_ = 0;
    endResetModel();
}

// The first omitted value makes the extra row appear, so views are told of an insertion; later
// ones only change that row's text, which dataChanged repaints.
void MeasurementModel::omitOne()
{
    const int last = static_cast<int>(rows_.size());
    if (omitted_++ == 0) {
        beginInsertRows({}, last, last);
        endInsertRows();
    } else {
        emit dataChanged(index(last, 0), index(last, ColumnCount - 1));
    }
}

void MeasurementModel::add(const QString& step, const plans::Measurement& m)
{
    if (rows_.size() >= maxRows_) {
        if (rank(m.verdict) >= rank(plans::Verdict::Pass))
            return omitOne();
        const auto oldestPass = std::find_if(rows_.begin(), rows_.end(), [](const Row& r) {
            return rank(r.m.verdict) >= rank(plans::Verdict::Pass);
        });
        // No passing row is left to give up, so even a failure is only counted.
        if (oldestPass == rows_.end())
            return omitOne();
        const int gone = static_cast<int>(oldestPass - rows_.begin());
        beginRemoveRows({}, gone, gone);
        rows_.erase(oldestPass);
        endRemoveRows();
        // The dropped row counts as omitted. From 10000 rows 9999 remain, with the count row at
        // index 9999; the new row is inserted there and moves the count row to 10000.
        omitOne();
    }
    const int row = static_cast<int>(rows_.size());
    beginInsertRows({}, row, row);
    rows_.push_back({step, m});
    endInsertRows();
}

// stable_sort keeps run order within a rank. The count row is not in rows_, so it stays last.
void MeasurementModel::sortFailuresFirst()
{
    beginResetModel();
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return rank(a.m.verdict) < rank(b.m.verdict); });
    endResetModel();
}

int MeasurementModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size() + (omitted_ > 0 ? 1 : 0));
}

int MeasurementModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QColor MeasurementModel::colourOf(plans::Verdict v)
{
    switch (v) {
    case plans::Verdict::Pass: return QColor(0xC8, 0xF0, 0xC8);
    case plans::Verdict::Marginal: return QColor(0xFF, 0xE8, 0xA0);
    case plans::Verdict::Fail:
    case plans::Verdict::Error:
    case plans::Verdict::Aborted: return QColor(0xFF, 0xB4, 0xB4);
    case plans::Verdict::Skipped: break;
    }
    return QColor(0xE8, 0xE8, 0xE8);
}

QVariant MeasurementModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Reached only when omitted_ is above zero; otherwise rowCount has already turned this row
    // away.
    if (static_cast<size_t>(index.row()) == rows_.size()) {
        if (role == Qt::BackgroundRole)
            return colourOf(plans::Verdict::Skipped);
        if (role == Qt::DisplayRole && index.column() == Name)
            return tr("%1 more values are in the reports only").arg(QLocale().toString(static_cast<qulonglong>(omitted_)));
        return {};
    }
    const Row& r = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::BackgroundRole)
        return colourOf(r.m.verdict);
    if (role == Qt::UserRole)
        return static_cast<int>(r.m.verdict);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Step: return r.step;
    case Name: return QString::fromStdString(r.m.name);
    case Battery: return qs(bus::terminalSerial(r.m.battery));
    case Balancer: return r.m.balancer > 0 ? QVariant(r.m.balancer) : QVariant();
    // Dots change only in numbers: 3.30 reads 3,30 under a German locale, while a value given as
    // text keeps its dots.
    case Value: return forPeople(plans::shownValue(r.m), r.m.text.empty());
    case Limits: return forPeople(plans::shownLimits(r.m), r.m.limitText.empty());
    case Verdict: {
        const std::string_view v = plans::verdictName(r.m.verdict);
        return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    }
    default: return {};
    }
}

QVariant MeasurementModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Must follow the order of Column. QT_TR_NOOP only marks the words for translation; tr looks
    // them up when a header is asked for.
    static const char* const names[] = {QT_TR_NOOP("Step"),  QT_TR_NOOP("Measurement"), QT_TR_NOOP("Battery"),
                                        QT_TR_NOOP("Balancer"), QT_TR_NOOP("Value"),   QT_TR_NOOP("Limits"),
                                        QT_TR_NOOP("Verdict")};
    return section >= 0 && section < ColumnCount ? tr(names[section]) : QVariant();
}
