#pragma once
// The "Updater" group of the "Battery tester" tab: the log list that takes a
// dropped HEX file, "Force update", a progress bar and the hidden manual
// buttons over the shared UpdaterDriver (its two timers drive
// service::Updater). Window thread only.
#include "station/updater_driver.h"

#include <QGroupBox>
#include <QListWidget>

#include <functional>
#include <memory>

class AppContext;
class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QProgressBar;
class QPushButton;
class QTimer;
class UpdaterGroup;

// The log list; dropped files go to the group.
class UpdaterList : public QListWidget {
    Q_OBJECT
public:
    UpdaterList(UpdaterGroup& group, QWidget* parent);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    UpdaterGroup& group_;
};

class UpdaterGroup : public QGroupBox {
    Q_OBJECT
public:
    UpdaterGroup(AppContext& ctx, QWidget* parent);
    ~UpdaterGroup() override;

    void OnDragEnter(QDragMoveEvent* e);
    void OnDragDrop(QDropEvent* e);
    // The drop's files, as local paths.
    void dropFiles(const QStringList& paths);
    void updaterTick();
    void timerFw_Tick();
    void updaterLog(const QString& logTxt, bool newline);

    // A test plan runs: a drop is refused with `why` (an update of the user's
    // would hold the line and the plan's load-off behind it) and the manual
    // buttons are disabled. An empty text unlocks. The plan's own update does
    // not come through here.
    void setLocked(const QString& why);
    bool locked() const { return !lockReason_.isEmpty(); }

    service::Updater& updater() { return driver_->updater(); }
    UpdaterDriver& driver() { return *driver_; }

    // Followers (the pack records): a drop is about to be handled; a line
    // went into the log.
    std::function<void()> beforeDrop;
    std::function<void(const QString&)> logObserver;

    UpdaterList* listBox1 = nullptr;
    QCheckBox* cbForceUpdate = nullptr;
    QProgressBar* updaterProgressBar = nullptr;
    QPushButton* buttonEnterBoot = nullptr;
    QPushButton* buttonStartUpdate = nullptr;
    QPushButton* buttonSendFw = nullptr;
    QPushButton* buttonEndUpdate = nullptr;
    QPushButton* button7 = nullptr;
    QTimer* timerUpdater = nullptr; // the driver's
    QTimer* fwtimer = nullptr;      // the driver's

private:
    void updaterAside(const QString& text);

    UpdaterDriver* driver_ = nullptr;
    QString lockReason_;
    // The line the next progress message replaces: the last one updaterLog
    // wrote, wherever lines written aside (or the user's selection) are.
    QListWidgetItem* progressLine_ = nullptr;
};
