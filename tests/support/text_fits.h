#pragma once
// Whether a widget shows its whole text: a caption, a button's or a box
// title's text that runs past the widget's edge is cut off on the screen.
// Returns an empty string when it fits, else what is cut and by how much.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>

namespace testsupport {

inline QString cutBy(const QWidget* w, const QString& text, int need, int room)
{
    if (need <= room)
        return {};
    return QStringLiteral("%1 \"%2\": needs %3 px, has %4").arg(w->objectName(), text).arg(need).arg(room);
}

// The room a button leaves its text: a push button's bevel, a check box's or
// radio button's indicator are not room for text.
inline int textRoom(const QAbstractButton* b)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(b))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(b))
        element = QStyle::SE_RadioButtonContents;
    else if (!qobject_cast<const QPushButton*>(b))
        return b->contentsRect().width();
    return b->style()->subElementRect(element, &opt, b).width();
}

inline QString textCut(const QWidget* w)
{
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        const QString text = l->text();
        if (text.isEmpty() || l->textFormat() == Qt::RichText)
            return {};
        const QFontMetrics fm = l->fontMetrics();
        const QRect room = l->contentsRect();
        if (l->wordWrap())
            return cutBy(l, text, l->heightForWidth(room.width()), l->height());
        return cutBy(l, text, fm.boundingRect(QRect(0, 0, 100000, 100000), 0, text).width(), room.width());
    }
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        const QString text = QString(b->text()).remove(QLatin1Char('&'));
        return text.isEmpty() ? QString() : cutBy(b, text, b->fontMetrics().horizontalAdvance(text), textRoom(b));
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        if (g->title().isEmpty())
            return {};
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        return cutBy(g, g->title(), label.right() + 1, g->width());
    }
    return {};
}

// Every tab caption of `bar` that is cut: narrower than its text, or out of
// the bar's sight (behind the scroll buttons).
inline QStringList tabsCut(const QTabBar* bar)
{
    QStringList out;
    for (int i = 0; i < bar->count(); ++i) {
        const QString text = bar->tabText(i);
        const QRect tab = bar->tabRect(i);
        QString cut = cutBy(bar, text, bar->fontMetrics().horizontalAdvance(text), tab.width());
        if (cut.isEmpty() && !bar->rect().contains(tab))
            cut = QStringLiteral("tab \"%1\" lies outside the tab bar").arg(text);
        if (!cut.isEmpty())
            out << cut;
    }
    return out;
}

} // namespace testsupport
