#pragma once
// The tabs place their controls at fixed spots, sized for the English texts.
// A translated text may be longer: these let a control take the width its
// text needs, and a neighbour make way, without moving anything where the
// text already fits (so the English window keeps its places).
//
// Window thread only.
#include <QWidget>

#include <algorithm>

namespace fittext {

// Widens `w` to its size hint where that is wider; returns its right edge.
inline int grow(QWidget* w)
{
    const int need = w->sizeHint().width();
    if (need > w->width())
        w->resize(need, w->height());
    return w->geometry().right();
}

// Moves `next` right of `w` (with `gap` pixels between) where `w` reaches
// into it, keeping `next`'s right edge when `keepRight` (it gets narrower)
// and its width otherwise.
inline void makeWay(const QWidget* w, QWidget* next, int gap, bool keepRight)
{
    const int left = w->geometry().right() + 1 + gap;
    if (left <= next->x())
        return;
    QRect g = next->geometry();
    if (keepRight)
        g.setLeft(left);
    else
        g.moveLeft(left);
    next->setGeometry(g);
}

} // namespace fittext
