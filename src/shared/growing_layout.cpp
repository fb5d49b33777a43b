/*
 * Moves and resizes a tab's fixed-position widgets as the window changes size. apply() turns the
 * window's total delta into a step from the last one, which goes through the lists first and then
 * through the widgets with their own flags. Entries whose widget is gone are skipped.
 */
#include "shared/growing_layout.h"

void GrowingLayout::addList(QWidget* container, QWidget* list)
{
    lists_.push_back({container, list});
    // Late entries catch up here, as apply() will hand them further differences alone.
    if (!applied_.isNull())
        stepList(container, list, applied_.width(), applied_.height());
}

void GrowingLayout::add(QWidget* widget, int flags)
{
    widgets_.push_back({widget, flags});
    if (!applied_.isNull())
        step(widget, flags, applied_.width(), applied_.height());
}

void GrowingLayout::apply(QSize delta)
{
    // With (100, 50) applied and (120, 40) asked for, the step is (20, -10).
    const int ddx = delta.width() - applied_.width();
    const int ddy = delta.height() - applied_.height();
    applied_ = delta;
    if (ddx == 0 && ddy == 0)
        return;
    for (const ListEntry& e : lists_)
        if (e.container && e.list)
            stepList(e.container, e.list, ddx, ddy);
    for (const Entry& e : widgets_)
        if (e.widget)
            step(e.widget, e.flags, ddx, ddy);
}

void GrowingLayout::step(QWidget* w, int flags, int ddx, int ddy)
{
    QRect g = w->geometry();
    if (flags & MoveX)
        g.translate(ddx, 0);
    if (flags & MoveY)
        g.translate(0, ddy);
    if (flags & GrowWidth)
        g.setWidth(std::max(0, g.width() + ddx));
    if (flags & GrowHeight)
        g.setHeight(std::max(0, g.height() + ddy));
    w->setGeometry(g);
}

void GrowingLayout::stepList(QWidget* container, QWidget* list, int ddx, int ddy)
{
    // The list's bottom edge in the container's coordinates, before it moves.
    const int listBottom = list->mapTo(container, QPoint(0, list->height())).y();
    for (QObject* o : container->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow())
            continue;
        if (child == list) {
            step(child, GrowWidth | GrowHeight, ddx, ddy);
        } else if (child->isAncestorOf(list)) {
            // The holder grows first; the recursion measures the list's bottom again in this
            // child's coordinates.
            step(child, GrowWidth | GrowHeight, ddx, ddy);
            stepList(child, list, ddx, ddy);
        } else if (child->y() >= listBottom - 2) {
            // Two pixels of overlap still count as below: with the bottom at 300, y 298 moves and
            // 297 stays.
            step(child, MoveY, ddx, ddy);
        }
    }
}
