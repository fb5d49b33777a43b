#include "pack_records_controls.h"

#include "pack_history_window.h"
#include "pack_records.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

void installPackRecordsControls(PackRecords& records, QWidget* tab, QWidget* window)
{
    auto* button = new QPushButton(PackHistoryWindow::tr("Pack history…"), tab);
    button->setObjectName("cmdPackHistory");
    button->setGeometry(420, 140, 110, 24);
    auto* status = new QLabel(tab);
    status->setObjectName("recordsStatus");
    // Left of the button, clear of the recording panel and the picture.
    status->setGeometry(100, 138, 312, 34);
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setStyleSheet("color: red;");
    QObject::connect(&records, &PackRecords::statusChanged, status, &QLabel::setText);

    // Made on first use: it opens a reader of its own.
    auto history = std::make_shared<QPointer<PackHistoryWindow>>();
    QObject::connect(button, &QPushButton::clicked, window, [&records, window, history] {
        if (!*history)
            *history = new PackHistoryWindow(records, window);
        (*history)->show();
        (*history)->raise();
        (*history)->activateWindow();
    });
}
