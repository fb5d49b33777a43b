/*
 * Presents the rows of tester::CellLists to Qt table views. Views read the live lists through
 * data(), which formats a cell only when asked, while refresh() compares the lists with a private
 * snapshot of what was last signalled and announces just the differences. The lists are held by
 * reference and must outlive the model; after rewriting them the owner has to call refresh(), or
 * views keep showing old content. The check boxes are separate state, kept here by row number and
 * untouched by a refresh.
 */
#include "shared/cell_list_model.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QLocale>
#include <QTableView>

using tester::Cell;
using tester::CellKind;

namespace {

// A column title of the core lists, in the window's language.
QString title(std::string_view english)
{
    // A string_view need not end in a zero, which tr() requires, so the title is copied into a
    // std::string first.
    return english.empty() ? QString() : CellListModel::tr(std::string(english).c_str());
}

} // namespace

CellListModel::CellListModel(const tester::CellLists& lists, Kind kind, QObject* parent)
    : QAbstractTableModel(parent), lists_(lists), kind_(kind)
{
    // The lists start empty, and so does what a view first paints.
    if (kind_ == Kind::Cells)
        shownCells_ = std::make_unique<std::array<tester::CellRow, tester::listRowCount>>();
    else
        shownCal_ = std::make_unique<std::array<tester::CalRow, tester::listRowCount>>();
}

int CellListModel::rowCount(const QModelIndex& parent) const
{
    // Qt asks for the children of a cell with a valid parent; a flat table has none. The row count
    // is otherwise fixed, so rows are never inserted or removed and unused ones are simply empty
    // cells.
    return parent.isValid() ? 0 : tester::listRowCount;
}

int CellListModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return kind_ == Kind::Cells ? tester::cellListColumnCount : tester::calListColumnCount;
}

const Cell& CellListModel::cell(int row, int column) const
{
    // Neither index is checked: row must be below listRowCount and column within the columns of
    // this kind.
    if (kind_ == Kind::Cells)
        return lists_.cellRows()[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
    return lists_.calRows()[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

QString CellListModel::formatCell(const Cell& c, const QLocale& locale)
{
    // For 1234.5 in a US English locale, N3 gives "1,234.500", N1 gives "1,234.5" and Integer
    // gives "1234", dropping the fraction and ignoring the locale. Decimal puts the cell's text in
    // front as a prefix and leaves out group separators; its 15 significant digits show 0.1 as
    // "0.1" without binary rounding noise.
    switch (c.kind) {
    case CellKind::Empty: return {};
    case CellKind::Text: return QString::fromStdString(c.text);
    case CellKind::Integer: return QString::number(static_cast<qlonglong>(c.value));
    case CellKind::N3: return locale.toString(c.value, 'f', 3);
    case CellKind::N1: return locale.toString(c.value, 'f', 1);
    case CellKind::Decimal: {
        QLocale plain = locale;
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
        return QString::fromStdString(c.text) + plain.toString(c.value, 'g', 15);
    }
    }
    return {};
}

QString CellListModel::text(int row, int column) const { return formatCell(cell(row, column), QLocale()); }

QVariant CellListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= tester::listRowCount)
        return {};
    const int row = index.row(), col = index.column();
    const bool selectColumn = kind_ == Kind::Cells && col == tester::colSelect;

    // Answered before the select column is split off below, so that the shade covers the full row,
    // check box included.
    if (role == Qt::BackgroundRole && kind_ == Kind::Cells) {
        const auto shade = lists_.cellRows()[static_cast<size_t>(row)].shade;
        return QBrush(shade == tester::RowShade::Gainsboro ? QColor(220, 220, 220) : QColor(Qt::white));
    }
    // Only the check state is given; an empty answer for the other roles leaves the column with no
    // text beside the box.
    if (selectColumn)
        return role == Qt::CheckStateRole ? QVariant(isSelected(row) ? Qt::Checked : Qt::Unchecked) : QVariant();

    const Cell& c = cell(row, col);
    switch (role) {
    case Qt::DisplayRole: return text(row, col);
    case Qt::ForegroundRole:
        switch (c.colour) {
        case tester::TextColour::Red: return QBrush(Qt::red);
        case tester::TextColour::DarkOrange: return QBrush(QColor(255, 140, 0));
        case tester::TextColour::Black: return QBrush(Qt::black);
        }
        return {};
    case Qt::FontRole: {
        // Voltages carry their class in the font too: bold when out of range.
        if (kind_ != Kind::Cells || col != tester::colVoltage)
            return {};
        QFont f("System", 8);
        f.setBold(c.bold);
        return f;
    }
    default: return {};
    }
}

bool CellListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Returning false tells the view that nothing changed. Clicks are refused until
    // setSelectEditable(true); setSelected() does not look at that flag, so code can set a row
    // earlier.
    if (!index.isValid() || kind_ != Kind::Cells || index.column() != tester::colSelect || role != Qt::CheckStateRole ||
        !selectEditable_)
        return false;
    setSelected(index.row(), value.toInt() == Qt::Checked);
    return true;
}

void CellListModel::setSelected(int row, bool on)
{
    if (row < 0 || row >= tester::listRowCount)
        return;
    selected_[static_cast<size_t>(row)] = on;
    // refresh() does not signal the check state, so the change has to be announced here.
    const QModelIndex i = index(row, tester::colSelect);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

Qt::ItemFlags CellListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (kind_ == Kind::Cells && index.column() == tester::colSelect && selectEditable_)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QFont CellListModel::headerFont()
{
    QFont f("Verdana", 8);
    f.setBold(true);
    return f;
}

QVariant CellListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The base class would number the rows from 1; these answers leave the row headers without
    // numbers for both kinds.
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole && kind_ == Kind::Calibration ? QVariant(QString()) : QVariant();
    if (role == Qt::FontRole)
        return headerFont();
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (kind_ == Kind::Cells)
        return section < tester::cellListColumnCount ? title(tester::cellListTitles[static_cast<size_t>(section)])
                                                     : QVariant();
    return section < tester::calListColumnCount
               ? title(tester::calListTitles[static_cast<size_t>(section)])
               : QVariant();
}

namespace {

// The overload is picked by row type, which lets signalChanges() serve both lists. Calibration
// rows have no shade to compare, so theirs never forces a full row.
bool sameShade(const tester::CellRow& a, const tester::CellRow& b) { return a.shade == b.shade; }
bool sameShade(const tester::CalRow&, const tester::CalRow&) { return true; }

} // namespace

// A repaint of the visible list costs the window milliseconds, most of it
// laying out the text of cells that did not change; a changed row shade
// repaints the whole row.
template <typename Rows> void CellListModel::signalChanges(const Rows& now, Rows& shown, bool all)
{
    // Tracks the first and last changed row of each column, with -1 for no change. If column 2
    // differs in rows 3 and 7, one signal covers rows 3 to 7 of that column; rows 4 to 6 are
    // repainted too, but the other columns are left alone.
    constexpr int columns = static_cast<int>(std::tuple_size_v<decltype(now[0].cells)>);
    std::array<int, columns> first, last;
    first.fill(-1);
    last.fill(-1);
    for (int r = 0; r < tester::listRowCount; ++r) {
        const auto& row = now[static_cast<size_t>(r)];
        auto& was = shown[static_cast<size_t>(r)];
        // The shade is painted behind every cell, so a change to it marks all columns of the row
        // even where the contents are equal.
        const bool wholeRow = all || !sameShade(row, was);
        for (int c = 0; c < columns; ++c) {
            const auto i = static_cast<size_t>(c);
            if (!wholeRow && row.cells[i] == was.cells[i])
                continue;
            if (first[i] < 0)
                first[i] = r;
            last[i] = r;
        }
        // Unchanged rows are not copied. wholeRow has to be part of the test: if only the shade
        // changed, the cells compare equal, and without the copy the row would be signalled again
        // at every refresh.
        if (wholeRow || row.cells != was.cells)
            was = row;
    }
    for (int c = 0; c < columns; ++c) {
        const auto i = static_cast<size_t>(c);
        if (first[i] >= 0)
            emit dataChanged(index(first[i], c), index(last[i], c),
                             {Qt::DisplayRole, Qt::ForegroundRole, Qt::FontRole, Qt::BackgroundRole});
    }
}

void CellListModel::refresh()
{
    const QLocale locale;
    // Cells hold plain numbers, so a new locale changes the displayed text while the values still
    // compare equal; everything is signalled once in that case.
    const bool all = locale != shownLocale_;
    shownLocale_ = locale;
    if (kind_ == Kind::Cells)
        signalChanges(lists_.cellRows(), *shownCells_, all);
    else
        signalChanges(lists_.calRows(), *shownCal_, all);
}

// The parent owns the view, but setModel() does not take ownership of the model, which must stay
// alive while the view uses it.
QTableView* makeCellListView(const char* objectName, CellListModel* model, QWidget* parent)
{
    auto* view = new QTableView(parent);
    view->setObjectName(objectName);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Keeps text editors from opening. Check boxes still respond, because the item delegate
    // toggles them through setData() without an editor.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->setWordWrap(false);
    view->horizontalHeader()->setFont(CellListModel::headerFont());
    // Fixed sections keep Qt from measuring contents when cells change, and the user cannot drag
    // them; code can still set the widths.
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setHighlightSections(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(20);
    return view;
}
