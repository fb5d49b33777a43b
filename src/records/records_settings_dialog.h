#pragma once
// "Record store" settings: where records go (the default file, another
// file, or a shared PostgreSQL server) and this station's name.
// Window thread only.
#include <QDialog>

class PackRecords;
class QLabel;
class QLineEdit;

class RecordsSettingsDialog : public QDialog {
    Q_OBJECT
public:
    RecordsSettingsDialog(PackRecords& records, QWidget* parent);

    // Checks and applies; false (with the reason shown) when the text is refused.
    bool apply();

    QLineEdit* tbRecordsLocation = nullptr;
    QLineEdit* tbStation = nullptr;
    QLabel* lblRecordsProblem = nullptr;

private:
    PackRecords& records_;
};
