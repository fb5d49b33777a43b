#pragma once
// The "Updater" group of the "Battery tester" tab: the log list that takes a
// dropped HEX file, "Force update", a progress bar, the hidden manual buttons
// and the two timers that drive service::Updater. Window thread only.
#include "service/updater.h"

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

class UpdaterGroup : public QGroupBox, private service::UpdaterHost {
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

    service::Updater& updater() { return *updater_; }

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
    QTimer* timerUpdater = nullptr;
    QTimer* fwtimer = nullptr;

private:
    void updaterLog(std::string_view text, bool newline) override;
    void restartUpdaterTimer() override;
    void stopUpdaterTimer() override;
    void restartFwTimer() override;
    void stopFwTimer() override;
    bool forceUpdate() const override;
    void updaterProgress(int done, int blocks) override;

    std::unique_ptr<service::Updater> updater_;
};
