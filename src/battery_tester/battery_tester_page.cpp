/*
 * Builds the battery tester tab at fixed positions and fills its read-outs from values handed in
 * by the caller. Text typed into the setpoint field passes through correction_, which keeps the
 * last valid number for setpointCorrection. The widgets listed in riskyTools_ can be hidden
 * together, after which the list and the health line below it move into the freed room.
 */
#include "battery_tester/battery_tester_page.h"

#include "shared/cell_list_model.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTableView>

namespace {

constexpr int listGrowth = 147; // the room the hidden read-outs leave
constexpr int linkStatusHeight = 20; // the loop's health line under the list

QLabel* label(const char* name, const QString& text, QWidget* parent, int x, int y, int w = 120)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, 22);
    return l;
}

QLineEdit* readOut(const char* name, QWidget* parent, int x, int y)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignRight);
    e->setGeometry(x, y, 90, 24);
    return e;
}

} // namespace

BatteryTesterPage::BatteryTesterPage(CellListModel* model, QWidget* parent) : QWidget(parent)
{
    setObjectName("batteryTesterPage");

    auto* systemLabel = label("labelSystem", tr("System"), this, 10, 12, 60);
    sysVoltage = new QComboBox(this);
    sysVoltage->setObjectName("sysVoltage");
    sysVoltage->addItems({"12", "24", "48"});
    sysVoltage->setCurrentIndex(-1); // the first tick selects "12"
    sysVoltage->setGeometry(150, 10, 60, 24);
    auto* systemUnit = label("labelSystemV", "V", this, 215, 12, 20);

    auto* settingLabel = label("labelSetting", tr("Setpoint correction"), this, 10, 42, 135);
    tbSetting = new QLineEdit("5", this);
    tbSetting->setObjectName("tbSetting");
    tbSetting->setGeometry(150, 40, 60, 24);
    auto* settingUnit = label("labelSettingUnit", "mV/A", this, 215, 42, 40);
    // Connected after the initial "5" is in place, so building the page does not run the handler.
    connect(tbSetting, &QLineEdit::textChanged, this, &BatteryTesterPage::tbSetting_TextChanged);

    auto* voltageLabel = label("labelVoltage", tr("Voltage"), this, 280, 12);
    textBatV = readOut("textBatV", this, 410, 10);
    auto* voltageUnit = label("labelVoltageUnit", "V", this, 505, 12, 20);
    auto* currentLabel = label("labelCurrent", tr("Current"), this, 280, 42);
    tbTotalCurrent = readOut("tbTotalCurrent", this, 410, 40);
    auto* currentUnit = label("labelCurrentUnit", "A", this, 505, 42, 20);
    auto* setpointLabel = label("labelBalSetP", tr("Balancer Setpoint"), this, 280, 72);
    textBalSetP = readOut("textBalSetP", this, 410, 70);
    auto* setpointUnit = label("labelBalSetPUnit", "V", this, 505, 72, 20);

    // Captions and units are listed with their fields, so that hiding leaves no stray text behind.
    riskyTools_ = {systemLabel, sysVoltage,    systemUnit,    settingLabel, tbSetting,   settingUnit,
                   voltageLabel, textBatV,     voltageUnit,   currentLabel, tbTotalCurrent, currentUnit,
                   setpointLabel, textBalSetP, setpointUnit};

    batteryTesterGridView = makeCellListView("batteryTesterGridView", model, this);
    // The list is 440 high and ends at 630; the health line starts at 631.
    batteryTesterGridView->setGeometry(6, 190, 873, 460 - linkStatusHeight);
    linkHealthStatus = new QLabel(this);
    linkHealthStatus->setObjectName("linkHealthStatus");
    linkHealthStatus->setGeometry(8, 190 + 460 - linkStatusHeight + 1, 869, linkStatusHeight - 2);
    const int widths[] = {45, 50, 70, 90, 55, 110, 110, 60, 110, 40, 40, 40};
    for (int c = 0; c < 12; ++c)
        batteryTesterGridView->setColumnWidth(c, widths[c]);
}

void BatteryTesterPage::tbSetting_TextChanged()
{
    const bool valid = correction_.update(tbSetting->text().toStdString());
    // An empty style sheet removes the red marking again once the text is valid.
    tbSetting->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { color: red; border: 1px solid red; }"));
}

void BatteryTesterPage::showParams(const tester::BmsParams& p, bool balancersKnown)
{
    const QLocale locale;
    textBatV->setText(locale.toString(p.batVoltageVolts(), 'f', 3));
    // Without balancers, current and setpoint keep the texts they had.
    if (!balancersKnown)
        return;
    tbTotalCurrent->setText(locale.toString(p.batCurrentAmps(), 'f', 3));
    textBalSetP->setText(locale.toString(p.balancerSetpointVolts(), 'f', 3));
}

void BatteryTesterPage::hideRiskyTools(bool growList)
{
    for (QWidget* w : riskyTools_)
        w->hide();
    if (!growList)
        return;
    // The growth is added to the present geometry, so a second growing call would add it again.
    // From the initial layout the list goes from 440 to 587 high and the health line from 631 down
    // to 778, which keeps the gap between them.
    QRect g = batteryTesterGridView->geometry();
    g.setHeight(g.height() + listGrowth);
    batteryTesterGridView->setGeometry(g);
    linkHealthStatus->move(linkHealthStatus->x(), linkHealthStatus->y() + listGrowth);
}
