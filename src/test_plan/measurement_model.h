#pragma once
// The live table of a plan run: one row per measurement as the runner
// reports it, coloured by its verdict. Window thread only.
#include "plans/result.h"

#include <QAbstractTableModel>

#include <vector>

class MeasurementModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Step, Name, Battery, Balancer, Value, Limits, Verdict, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void clear();
    void add(const QString& step, const plans::Measurement& m);
    // At the end of a run: failing rows first, then errors, marginal values
    // and the rest, each in run order, so what needs the operator is in view.
    void sortFailuresFirst();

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
    std::vector<Row> rows_;
};
