/*
 * Paints a fixed-size diagram of the adapter, with its cable on top, two round sockets and a
 * caption under each. The mode given at construction is the sole state: it picks the object name,
 * both captions and the optional note. Every repaint redraws the whole picture from absolute
 * coordinates, so these fit only the 300 by 170 size that the constructor locks in.
 */
#include "connection/connection_picture.h"

#include <QPainter>
#include <QPainterPath>

ConnectionPicture::ConnectionPicture(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    switch (kind) {
    case Kind::BatteryTester: setObjectName("KVST_connection_BatteryTester"); break;
    case Kind::BmsTester: setObjectName("KVST_connection_BMSTester"); break;
    case Kind::Sniffer: setObjectName("KVST_connection"); break;
    }
    setFixedSize(sizeHint());
}

// Only the sniffer gets two different captions, battery on the left and BMS on the right; the two
// testers show the same caption on both sides.
QString ConnectionPicture::leftLabel() const { return kind_ == Kind::BmsTester ? tr("To BMS") : tr("To Battery"); }

QString ConnectionPicture::rightLabel() const { return kind_ == Kind::BatteryTester ? tr("To Battery") : tr("To BMS"); }

// An empty string means no note, and paintEvent then skips that line.
QString ConnectionPicture::note() const
{
    return kind_ == Kind::BatteryTester ? tr("*No BMS in the M8 loop") : QString();
}

namespace {

// One round M8 socket seen from the front: a ring with four pins and a key notch.
void drawM8(QPainter& p, QPointF c, qreal r)
{
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.setBrush(QColor(190, 190, 195));
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(c, r * 0.7, r * 0.7);
    p.setBrush(QColor(215, 180, 70));
    p.setPen(Qt::NoPen);
    const qreal d = r * 0.32;
    for (QPointF off : {QPointF(-d, -d), QPointF(d, -d), QPointF(-d, d), QPointF(d, d)})
        p.drawEllipse(c + off, r * 0.11, r * 0.11);
    // The notch takes the ring's colour and starts just outside the dark disc, so it looks cut
    // into its upper edge.
    p.setBrush(QColor(190, 190, 195));
    p.drawRect(QRectF(c.x() - r * 0.08, c.y() - r * 0.72, r * 0.16, r * 0.18));
}

} // namespace

void ConnectionPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(60, 20, 180, 70);

    // The cable to the PC.
    p.setPen(QPen(QColor(70, 70, 70), 5, Qt::SolidLine, Qt::RoundCap));
    // Drawn before the box, which then covers the cable's rounded lower end.
    p.drawLine(QPointF(body.center().x(), body.top()), QPointF(body.center().x(), 2));

    QPainterPath box;
    box.addRoundedRect(body, 10, 10);
    p.setPen(QPen(QColor(30, 30, 30), 2));
    p.setBrush(QColor(35, 95, 160));
    p.drawPath(box);
    p.setPen(Qt::white);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(body.left(), body.top() + 4, body.width(), 20), Qt::AlignCenter, tr("USB - M8 adapter"));

    const QPointF left(body.left() + 40, body.bottom() - 22), right(body.right() - 40, body.bottom() - 22);
    drawM8(p, left, 16);
    drawM8(p, right, 16);

    // Leads from each connector down to its label.
    p.setPen(QPen(QColor(70, 70, 70), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(left.x(), body.bottom()), QPointF(left.x(), 118));
    p.drawLine(QPointF(right.x(), body.bottom()), QPointF(right.x(), 118));

    p.setPen(Qt::black);
    p.drawText(QRectF(left.x() - 60, 120, 120, 18), Qt::AlignCenter, leftLabel());
    p.drawText(QRectF(right.x() - 60, 120, 120, 18), Qt::AlignCenter, rightLabel());
    // The captions above use the bold font still set on the painter; the note switches the same
    // copy to italic.
    if (!note().isEmpty()) {
        f.setBold(false);
        f.setItalic(true);
        p.setFont(f);
        p.drawText(QRectF(0, 145, width(), 18), Qt::AlignCenter, note());
    }
}
