#pragma once
// The live table of a plan run: one row per measurement as the runner
// reports it, coloured by its verdict. A long record step can report
// millions of values; the reports keep them all, the table keeps at most
// `maxRows`: once full, a passing value is only counted, and a value that
// needs the operator takes the place of the oldest passing row. A last row
// says how many values the table left out. Window thread only.
#include "plans/result.h"

#include <QAbstractTableModel>

#include <vector>

class MeasurementModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Step, Name, Battery, Balancer, Value, Limits, Verdict, ColumnCount };

    static constexpr size_t kMaxRows = 10000;

    explicit MeasurementModel(QObject* parent = nullptr, size_t maxRows = kMaxRows)
        : QAbstractTableModel(parent), maxRows_(maxRows)
    {
    }

    void clear();
    void add(const QString& step, const plans::Measurement& m);
    // At the end of a run: failing rows first, then errors, marginal values
    // and the rest, each in run order, so what needs the operator is in view.
    void sortFailuresFirst();
    // Values reported but not in the table.
    size_t omitted() const { return omitted_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // The colour a verdict is shown in.
    static QColor colourOf(plans::Verdict v);

private:
    struct Row {
        QString step;
        plans::Measurement m;
    };
    void omitOne();

    size_t maxRows_;
    size_t omitted_ = 0;
    std::vector<Row> rows_;
};
