#pragma once
// Qt models over the per-balancer lists that tester::CellLists holds as plain
// values: batteryTesterGridView and dataSnifferGridView (kind Cells, each
// with its own "Select" check boxes) and calibrationGridView (kind
// Calibration). A poll tick rewrites the values in place and calls refresh(),
// which signals the cells whose content changed since the last refresh (a
// list repaints only those; a loop's list mostly keeps its ids, serials and
// firmware); numbers are formatted in the user's locale only when a cell is
// painted. Window thread only.
#include "tester/cell_lists.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QLocale>

#include <array>
#include <memory>

class QTableView;
class QWidget;

class CellListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind { Cells, Calibration };

    CellListModel(const tester::CellLists& lists, Kind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The lists were rewritten: one signal per column for the rows whose cell
    // in it differs from what the last refresh signalled (everything when the
    // locale changed since).
    void refresh();

    // The "Select" column takes clicks once the window has been shown.
    void setSelectEditable(bool editable) { selectEditable_ = editable; }
    bool isSelected(int row) const { return row >= 0 && row < tester::listRowCount && selected_[static_cast<size_t>(row)]; }
    void setSelected(int row, bool on);

    // The cell as plain value (number or text) for the recorder, and as shown.
    const tester::Cell& cell(int row, int column) const;
    QString text(int row, int column) const;

    static QString formatCell(const tester::Cell& cell, const QLocale& locale);
    static QFont headerFont();

private:
    template <typename Rows> void signalChanges(const Rows& now, Rows& shown, bool all);

    const tester::CellLists& lists_;
    Kind kind_;
    // What the last refresh signalled, to compare the next one with.
    std::unique_ptr<std::array<tester::CellRow, tester::listRowCount>> shownCells_;
    std::unique_ptr<std::array<tester::CalRow, tester::listRowCount>> shownCal_;
    QLocale shownLocale_;
    std::array<bool, tester::listRowCount> selected_{};
    bool selectEditable_ = false;
};

// A read-only, unsorted list over `model` with full-row selection, fixed
// column widths and bold 8-point Verdana headers.
QTableView* makeCellListView(const char* objectName, CellListModel* model, QWidget* parent);
