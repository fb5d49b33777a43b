#pragma once
// The adapter with its two M8 connectors, labelled for one operating mode.
// Drawn by the tool itself. Window thread.
#include <QString>
#include <QWidget>

class ConnectionPicture : public QWidget {
    Q_OBJECT
public:
    enum class Kind { BatteryTester, BmsTester, Sniffer };

    // The object name is the picture's resource name
    // ("KVST_connection_BatteryTester", "KVST_connection_BMSTester", "KVST_connection").
    ConnectionPicture(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QString leftLabel() const;
    QString rightLabel() const;
    QString note() const;
    QSize sizeHint() const override { return {300, 170}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Kind kind_;
};
