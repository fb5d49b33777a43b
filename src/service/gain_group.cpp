/*
 * Sends one of four current-gain operations to the battery on the list's current row. Each click
 * handler names its operation and calls send(), which asks SelectedBatteryID() for the target at
 * that moment, so the row current at the click decides and nothing is remembered from earlier
 * selections. setLocked() blocks the way in at the buttons.
 */
#include "gain_group.h"

#include "station/app_context.h"

#include <QPushButton>
#include <QTableView>

GainGroup::GainGroup(AppContext& ctx, QTableView* batteryTesterGridView, QWidget* parent)
    : QGroupBox(tr("Gain"), parent), list_(batteryTesterGridView), actions_(ctx.state, ctx.tables, ctx.sender)
{
    setObjectName("groupGain");
    auto button = [this](const char* name, const QString& text, int x, int y) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Two columns of 110 wide buttons: the second starts at 10 + 110 + 6 = 126 and ends at
        // 236, within the 240 that installServicePages() gives the group.
        b->setGeometry(x, y, 110, 26);
        return b;
    };
    ZeroCurrentCalibration = button("ZeroCurrentCalibration", tr("Zero Current"), 10, 24);
    DefaultCurrentGain = button("DefaultCurrentGain", tr("Default gain"), 126, 24);
    IncCurrentGain = button("IncCurrentGain", tr("Inc Gain"), 10, 56);
    DecCurrentGain = button("DecCurrentGain", tr("Dec Gain"), 126, 56);
    connect(ZeroCurrentCalibration, &QPushButton::clicked, this, &GainGroup::ZeroCurrentCalibration_Click);
    connect(DefaultCurrentGain, &QPushButton::clicked, this, &GainGroup::DefaultCurrentGain_Click);
    connect(IncCurrentGain, &QPushButton::clicked, this, &GainGroup::OnClickIncCurrentGain);
    connect(DecCurrentGain, &QPushButton::clicked, this, &GainGroup::OnClickDecCurrentGain);
}

void GainGroup::setLocked(const QString& why)
{
    for (QPushButton* b : {ZeroCurrentCalibration, DefaultCurrentGain, IncCurrentGain, DecCurrentGain}) {
        // One text drives both settings: an empty one enables the button and clears its tooltip. A
        // disabled button emits no clicked signal, so no user click reaches send().
        b->setEnabled(why.isEmpty());
        b->setToolTip(why);
    }
}

int GainGroup::SelectedBatteryID() const
{
    const QModelIndex current = list_->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

void GainGroup::send(bus::GainOperation op)
{
    // Without a current row no battery is chosen; the all-zero serial of
    // record 0 would address none, so nothing is sent.
    const int id = SelectedBatteryID();
    if (id > 0)
        actions_.currentGain(op, id);
}

void GainGroup::ZeroCurrentCalibration_Click() { send(bus::GainOperation::ZeroCurrent); }
void GainGroup::DefaultCurrentGain_Click() { send(bus::GainOperation::DefaultGain); }
void GainGroup::OnClickIncCurrentGain() { send(bus::GainOperation::Increment); }
void GainGroup::OnClickDecCurrentGain() { send(bus::GainOperation::Decrement); }
