/*
 * Builds a small form from the current store location and station name, and on OK hands both texts
 * to PackRecords, whose configure saves them and switches writers only if the location differs. OK
 * goes through apply(), so a refused location leaves the dialog open for correction, while Cancel
 * closes it with nothing changed.
 */
#include "records_settings_dialog.h"

#include "pack_records.h"
#include "records/target.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

RecordsSettingsDialog::RecordsSettingsDialog(PackRecords& records, QWidget* parent)
    : QDialog(parent), records_(records)
{
    setObjectName("recordsSettingsDialog");
    setWindowTitle(tr("Record store"));
    auto* form = new QFormLayout;
    tbRecordsLocation = new QLineEdit(records.location(), this);
    tbRecordsLocation->setObjectName("tbRecordsLocation");
    tbRecordsLocation->setPlaceholderText(QString::fromStdString(records::defaultPath()));
    tbRecordsLocation->setMinimumWidth(420);
    tbRecordsLocation->setToolTip(tr("Empty for this computer's own file; a file path; or a shared server as "
                                     "postgresql://user@host/database (password in ~/.pgpass)."));
    tbStation = new QLineEdit(records.station(), this);
    tbStation->setObjectName("tbStation");
    form->addRow(tr("Store:"), tbRecordsLocation);
    form->addRow(tr("Station:"), tbStation);
    lblRecordsProblem = new QLabel(this);
    lblRecordsProblem->setObjectName("lblRecordsProblem");
    lblRecordsProblem->setStyleSheet("color: red;");
    lblRecordsProblem->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("recordsSettingsButtons");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lblRecordsProblem);
    layout->addWidget(buttons);
}

bool RecordsSettingsDialog::apply()
{
    // Trimmed first, so a field of blanks counts as empty, which stands for the default file.
    const QString location = tbRecordsLocation->text().trimmed();
    const QString problem = PackRecords::checkLocation(location);
    // Set before the test, so a location that passes also wipes the message of an earlier refusal.
    lblRecordsProblem->setText(problem);
    if (!problem.isEmpty())
        return false;
    // The station may be empty: configure then uses the host's name.
    records_.configure(location, tbStation->text().trimmed());
    return true;
}
