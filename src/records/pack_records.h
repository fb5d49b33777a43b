#pragma once
// The window's way into the pack record store: one writer thread for the
// store chosen in the settings, the station's name, and the status line that
// says when records are dropped or wait for a shared server.
// Window thread only (the writer does its work on its own thread).
#include "bus/records.h"
#include "records/discovery.h"
#include "records/target.h"
#include "records/writer.h"

#include <QObject>
#include <QString>

#include <memory>
#include <utility>

class QTimer;

class PackRecords : public QObject {
    Q_OBJECT
public:
    explicit PackRecords(QObject* parent);
    ~PackRecords() override;

    // Hands a record to the writer; the station is filled in. Never waits.
    void keep(records::Record r);
    // Discovery found the balancers 1...numCells (a snapshot's tables).
    void discovered(const bus::BalancerTables& snapshot, int numCells);
    // A port was opened or closed: each balancer is recorded once per connection.
    void newConnection() { sightings_.reset(); }

    // Pack and balancer serial of balancer `id` as the live tables hold it.
    static std::pair<records::Bytes, records::Bytes> identify(const bus::BalancerTables& live, int id);

    // "" for the default file, a path or a postgresql:// URL.
    QString location() const { return location_; }
    QString station() const { return station_; }
    records::Target target() const;
    // Saves the choice and writes to the new store from now on.
    void configure(const QString& location, const QString& station);
    // Why a location cannot be used, or an empty text.
    static QString checkLocation(const QString& location);

    records::WriterStatus status() const;
    QString statusText() const { return statusText_; }

signals:
    // Empty text when all is well.
    void statusChanged(const QString& text);
    // Records go to another store from now on.
    void storeChanged();

private:
    void openWriter();
    void pollStatus();

    QString location_;
    QString station_;
    std::unique_ptr<records::RecordWriter> writer_;
    records::SightingLog sightings_;
    QTimer* statusTimer_ = nullptr;
    QString statusText_;
};
