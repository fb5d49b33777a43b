#include "updater_group.h"

#include "shell/app_context.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int updaterIntervalMs = 100;
constexpr int fwIntervalMs = 10;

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

void UpdaterList::dragMoveEvent(QDragMoveEvent* e) { group_.OnDragEnter(e); }

void UpdaterList::dropEvent(QDropEvent* e) { group_.OnDragDrop(e); }

UpdaterGroup::UpdaterGroup(AppContext& ctx, QWidget* parent) : QGroupBox("Updater", parent)
{
    setObjectName("groupBox10");
    listBox1 = new UpdaterList(*this, this);
    listBox1->setObjectName("listBox1");
    listBox1->setGeometry(10, 22, 400, 110);
    listBox1->clear();

    updaterProgressBar = new QProgressBar(this);
    updaterProgressBar->setObjectName("updaterProgressBar");
    updaterProgressBar->setGeometry(420, 22, 130, 20);
    updaterProgressBar->setRange(0, 1);
    updaterProgressBar->setValue(0);

    cbForceUpdate = new QCheckBox("Force update", this);
    cbForceUpdate->setObjectName("cbForceUpdate");
    cbForceUpdate->setGeometry(420, 48, 130, 22);

    auto hidden = [this](const char* name, const char* text, int x, int y) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(x, y, 110, 24);
        b->setVisible(false);
        return b;
    };
    buttonEnterBoot = hidden("buttonEnterBoot", "Enter BootLoader", 420, 76);
    buttonStartUpdate = hidden("buttonStartUpdate", "Start Update", 420, 104);
    buttonSendFw = hidden("buttonSendFw", "Send FW", 540, 76);
    buttonEndUpdate = hidden("buttonEndUpdate", "End Update", 540, 104);
    button7 = hidden("button7", "Exit BootLoader", 540, 48);

    timerUpdater = new QTimer(this);
    timerUpdater->setObjectName("timerUpdater");
    timerUpdater->setInterval(updaterIntervalMs);
    fwtimer = new QTimer(this);
    fwtimer->setObjectName("fwtimer");
    fwtimer->setInterval(fwIntervalMs);
    // A block leaves on the first tick after the previous answer: a coarse
    // timer would add up to 5 % of its interval to every block.
    fwtimer->setTimerType(Qt::PreciseTimer);

    updater_ = std::make_unique<service::Updater>(ctx.state, ctx.tables, ctx.sender,
                                                  static_cast<service::UpdaterHost&>(*this));

    connect(timerUpdater, &QTimer::timeout, this, &UpdaterGroup::updaterTick);
    connect(fwtimer, &QTimer::timeout, this, &UpdaterGroup::timerFw_Tick);
    connect(buttonEnterBoot, &QPushButton::clicked, this, [this] { updater_->buttonEnterBoot_Click(); });
    connect(buttonStartUpdate, &QPushButton::clicked, this, [this] { updater_->buttonStartUpdate_Click(); });
    connect(buttonSendFw, &QPushButton::clicked, this, [this] { updater_->buttonSendFw_Click(); });
    connect(buttonEndUpdate, &QPushButton::clicked, this, [this] { updater_->buttonEndUpdate_Click(); });
    connect(button7, &QPushButton::clicked, this, [this] { updater_->buttonExitBootClick(); });
}

UpdaterGroup::~UpdaterGroup()
{
    timerUpdater->stop();
    fwtimer->stop();
}

void UpdaterGroup::OnDragEnter(QDragMoveEvent* e)
{
    if (!localFiles(e->mimeData()).isEmpty()) {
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
    e->setDropAction(Qt::CopyAction);
    e->accept();
    dropFiles(files);
}

void UpdaterGroup::dropFiles(const QStringList& paths)
{
    if (beforeDrop)
        beforeDrop();
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(paths.size()));
    for (const QString& p : paths)
        list.push_back(p.toStdString());
    updater_->OnDragDrop(list);
    if (listBox1->count() > 0)
        listBox1->setCurrentRow(listBox1->count() - 1);
}

void UpdaterGroup::updaterTick() { updater_->updaterTick(); }

void UpdaterGroup::timerFw_Tick() { updater_->timerFw_Tick(); }

void UpdaterGroup::updaterLog(const QString& logTxt, bool newline)
{
    if (!newline) {
        if (QListWidgetItem* selected = listBox1->currentItem(); selected && selected->isSelected())
            delete listBox1->takeItem(listBox1->row(selected));
    }
    listBox1->addItem(logTxt);
    listBox1->setCurrentRow(listBox1->count() - 1);
    if (logObserver)
        logObserver(logTxt);
}

void UpdaterGroup::updaterLog(std::string_view text, bool newline)
{
    updaterLog(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), newline);
}

void UpdaterGroup::restartUpdaterTimer()
{
    timerUpdater->stop();
    timerUpdater->start();
}

void UpdaterGroup::stopUpdaterTimer() { timerUpdater->stop(); }

void UpdaterGroup::restartFwTimer()
{
    fwtimer->stop();
    fwtimer->start();
}

void UpdaterGroup::stopFwTimer() { fwtimer->stop(); }

bool UpdaterGroup::forceUpdate() const { return cbForceUpdate->isChecked(); }

void UpdaterGroup::updaterProgress(int done, int blocks)
{
    updaterProgressBar->setRange(0, std::max(blocks, 1));
    updaterProgressBar->setValue(std::min(done, std::max(blocks, 1)));
}
