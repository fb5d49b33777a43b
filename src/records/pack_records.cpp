#include "pack_records.h"

#include "records/sink.h"

#include <QSettings>
#include <QTimer>

#include <thread>

namespace {

constexpr int statusIntervalMs = 1000;

QSettings settings() { return QSettings(QStringLiteral("kvst"), QStringLiteral("kvst")); }

} // namespace

PackRecords::PackRecords(QObject* parent) : QObject(parent)
{
    setObjectName("packRecords");
    QSettings s(QStringLiteral("kvst"), QStringLiteral("kvst"));
    location_ = s.value("records/location").toString();
    station_ = s.value("records/station").toString();
    if (station_.isEmpty())
        station_ = QString::fromStdString(records::hostStation());
    openWriter();
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(statusIntervalMs);
    connect(statusTimer_, &QTimer::timeout, this, &PackRecords::pollStatus);
    statusTimer_->start();
}

PackRecords::~PackRecords() = default;  // the writer stores what is queued

records::Target PackRecords::target() const { return records::parseTarget(location_.toStdString()); }

void PackRecords::openWriter()
{
    const records::Target t = target();
    // Opening happens on the writer's thread: a server that is slow to
    // answer never holds up the window.
    writer_ = std::make_unique<records::RecordWriter>([t] { return records::openSink(t); });
}

void PackRecords::keep(records::Record r)
{
    std::visit(
        [this](auto& x) {
            if (x.station.empty())
                x.station = station_.toStdString();
        },
        r);
    writer_->submit(std::move(r));
}

void PackRecords::discovered(const bus::BalancerTables& snapshot, int numCells)
{
    for (auto& s : sightings_.take(snapshot.balInfo, numCells, station_.toStdString(), records::nowMicros()))
        writer_->submit(std::move(s));
}

std::pair<records::Bytes, records::Bytes> PackRecords::identify(const bus::BalancerTables& live, int id)
{
    if (id < 1 || id > bus::maxBalancers)
        return {};
    std::lock_guard lock(live.mutex);
    const std::string pack(bus::serialOf(live.balInfo[static_cast<size_t>(id)]));
    return {pack, records::balancerSerial(pack, id)};
}

QString PackRecords::checkLocation(const QString& location)
{
    // Settings are a plain file: a password there would be readable by
    // anyone who can read the home folder.
    return QString::fromStdString(records::locationProblem(location.toStdString()));
}

void PackRecords::configure(const QString& location, const QString& station)
{
    auto s = settings();
    s.setValue("records/location", location);
    s.setValue("records/station", station);
    const bool moved = location != location_;
    location_ = location;
    station_ = station.isEmpty() ? QString::fromStdString(records::hostStation()) : station;
    if (!moved)
        return;
    // The old writer stores what it holds on a thread of its own, so the
    // window does not wait for a slow server.
    std::thread([old = std::move(writer_)]() mutable { old.reset(); }).detach();
    sightings_.reset();
    openWriter();
    pollStatus();
    emit storeChanged();
}

records::WriterStatus PackRecords::status() const { return writer_->status(); }

void PackRecords::pollStatus()
{
    const QString text = QString::fromStdString(writer_->status().text());
    if (text == statusText_)
        return;
    statusText_ = text;
    emit statusChanged(text);
}
