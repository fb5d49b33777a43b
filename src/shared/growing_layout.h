#pragma once
// Lets the fixed-position tab contents follow the window's size. Every
// control keeps the place it has at the window's default size; when the
// window is larger or smaller by (dx, dy), a tab's list grows or shrinks by
// that much, what stands below the list moves with its bottom edge, and
// widgets marked to fill the width (the link-health line, the updater log)
// take the extra width. Deltas are applied as steps from the last applied
// one, so code that moves a control by itself (the first showing hides the
// service groups and lengthens the lists) keeps working.
//
// Window thread only.
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <vector>

class GrowingLayout {
public:
    enum Flag { MoveX = 1, MoveY = 2, GrowWidth = 4, GrowHeight = 8 };

    // `list` grows both ways; every direct child of `container` (and, for a
    // child that holds the list, of that child too) that stands below the
    // list moves down with it.
    void addList(QWidget* container, QWidget* list);
    // A widget with its own rule, applied after the lists'.
    void add(QWidget* widget, int flags);
    // The window is `delta` larger than its default size (negative: smaller).
    void apply(QSize delta);
    QSize applied() const { return applied_; }

private:
    struct ListEntry {
        QPointer<QWidget> container;
        QPointer<QWidget> list;
    };
    struct Entry {
        QPointer<QWidget> widget;
        int flags;
    };
    static void step(QWidget* w, int flags, int ddx, int ddy);
    static void stepList(QWidget* container, QWidget* list, int ddx, int ddy);

    std::vector<ListEntry> lists_;
    std::vector<Entry> widgets_;
    QSize applied_{0, 0};
};
