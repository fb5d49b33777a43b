/*
 * Shows a firmware updater as a log list, a progress bar and a few buttons, and starts it when
 * files are dropped on the list. UpdaterList forwards its drag events to the group, dropFiles()
 * hands the paths to the driver's updater, and the driver answers through signals that end in
 * updaterLog(), updaterAside() or the progress bar. A lock reason set by setLocked() stops drops
 * and disables the buttons.
 */
#include "updater_group.h"

#include "station/app_context.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Returns an empty list when there is no mime data or no URL, and leaves out URLs that are not
// local files, so callers need only test for empty.
QStringList localFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

UpdaterList::UpdaterList(UpdaterGroup& group, QWidget* parent) : QListWidget(parent), group_(group)
{
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void UpdaterList::dragEnterEvent(QDragEnterEvent* e) { group_.OnDragEnter(e); }

// Move events get the same test as the entry; the base class would judge them by the item model's
// own drop rules.
void UpdaterList::dragMoveEvent(QDragMoveEvent* e) { group_.OnDragEnter(e); }

void UpdaterList::dropEvent(QDropEvent* e) { group_.OnDragDrop(e); }

UpdaterGroup::UpdaterGroup(AppContext& ctx, QWidget* parent) : QGroupBox(tr("Updater"), parent)
{
    setObjectName("groupBox10");
    listBox1 = new UpdaterList(*this, this);
    listBox1->setObjectName("listBox1");
    listBox1->setGeometry(10, 22, 400, 110);
    listBox1->clear();

    updaterProgressBar = new QProgressBar(this);
    updaterProgressBar->setObjectName("updaterProgressBar");
    updaterProgressBar->setGeometry(420, 22, 130, 20);
    // The same figure as the progress line of the log.
    updaterProgressBar->setRange(0, 100);
    updaterProgressBar->setValue(0);

    cbForceUpdate = new QCheckBox(tr("Force update"), this);
    cbForceUpdate->setObjectName("cbForceUpdate");
    cbForceUpdate->setGeometry(420, 48, 130, 22);

    auto hidden = [this](const char* name, const QString& text, int x, int y) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(x, y, 110, 24);
        // An explicit hide persists when the parent is shown, so these stay invisible although
        // they are connected below.
        b->setVisible(false);
        return b;
    };
    buttonEnterBoot = hidden("buttonEnterBoot", tr("Enter BootLoader"), 420, 76);
    buttonStartUpdate = hidden("buttonStartUpdate", tr("Start Update"), 420, 104);
    buttonSendFw = hidden("buttonSendFw", tr("Send FW"), 540, 76);
    buttonEndUpdate = hidden("buttonEndUpdate", tr("End Update"), 540, 104);
    button7 = hidden("button7", tr("Exit BootLoader"), 540, 48);

    driver_ = new UpdaterDriver(ctx.state, ctx.tables, ctx.sender, this);
    // Both are the driver's own timers, shared here by pointer.
    timerUpdater = driver_->timerUpdater;
    fwtimer = driver_->fwtimer;
    connect(driver_, &UpdaterDriver::logged, this, qOverload<const QString&, bool>(&UpdaterGroup::updaterLog));
    connect(driver_, &UpdaterDriver::aside, this, &UpdaterGroup::updaterAside);
    connect(driver_, &UpdaterDriver::progress, this,
            [this](int percent) { updaterProgressBar->setValue(std::clamp(percent, 0, 100)); });
    connect(cbForceUpdate, &QCheckBox::toggled, driver_, &UpdaterDriver::setForceUpdate);

    auto& u = driver_->updater();
    connect(buttonEnterBoot, &QPushButton::clicked, this, [&u] { u.buttonEnterBoot_Click(); });
    connect(buttonStartUpdate, &QPushButton::clicked, this, [&u] { u.buttonStartUpdate_Click(); });
    connect(buttonSendFw, &QPushButton::clicked, this, [&u] { u.buttonSendFw_Click(); });
    connect(buttonEndUpdate, &QPushButton::clicked, this, [&u] { u.buttonEndUpdate_Click(); });
    connect(button7, &QPushButton::clicked, this, [&u] { u.buttonExitBootClick(); });
}

// The driver is a child object and is deleted only by the base destructor, after logObserver and
// the other members are gone. Halting it here happens while they still exist.
UpdaterGroup::~UpdaterGroup() { driver_->halt(); }

void UpdaterGroup::OnDragEnter(QDragMoveEvent* e)
{
    if (!locked() && !localFiles(e->mimeData()).isEmpty()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void UpdaterGroup::OnDragDrop(QDropEvent* e)
{
    const QStringList files = localFiles(e->mimeData());
    if (files.isEmpty()) {
        e->ignore();
        return;
    }
    // Copy is set explicitly, because a source told that the files were moved may delete its
    // originals.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    dropFiles(files);
}

void UpdaterGroup::dropFiles(const QStringList& paths)
{
    // The lock is tested again here, as a drop or a direct call does not pass through
    // OnDragEnter(). The refusal goes to the list as an aside, so logObserver does not see it.
    if (locked()) {
        updaterAside(tr("Not started: %1").arg(lockReason_));
        return;
    }
    // Must run before the updater gets the files: the hook saves what the update will discard.
    if (beforeDrop)
        beforeDrop();
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(paths.size()));
    for (const QString& p : paths)
        list.push_back(p.toStdString());
    driver_->updater().OnDragDrop(list);
    if (listBox1->count() > 0)
        listBox1->setCurrentRow(listBox1->count() - 1);
}

void UpdaterGroup::setLocked(const QString& why)
{
    lockReason_ = why;
    for (QPushButton* b : {buttonEnterBoot, buttonStartUpdate, buttonSendFw, buttonEndUpdate, button7}) {
        b->setEnabled(why.isEmpty());
        b->setToolTip(why);
    }
    // The list stays enabled and only explains the lock; refusing files is left to OnDragEnter()
    // and dropFiles().
    listBox1->setToolTip(why);
}

void UpdaterGroup::updaterTick() { driver_->updaterTick(); }

void UpdaterGroup::timerFw_Tick() { driver_->timerFw_Tick(); }

void UpdaterGroup::updaterLog(const QString& logTxt, bool newline)
{
    // With newline false the new text replaces the line this method added last, even if asides
    // follow it: progress "10", aside "A", progress "11" leaves "A", "11". takeItem() gives up
    // ownership, hence the delete. Nothing else may remove that item, or progressLine_ would
    // dangle.
    if (!newline && progressLine_)
        delete listBox1->takeItem(listBox1->row(progressLine_));
    listBox1->addItem(logTxt);
    progressLine_ = listBox1->item(listBox1->count() - 1);
    listBox1->setCurrentRow(listBox1->count() - 1);
    if (logObserver)
        logObserver(logTxt);
}

void UpdaterGroup::updaterAside(const QString& text)
{
    // Leaves progressLine_ alone, so the next progress text still replaces the right line.
    listBox1->addItem(text);
    listBox1->setCurrentRow(listBox1->count() - 1);
}
