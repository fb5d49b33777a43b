#pragma once
// Dropping files on the window the way a file manager does, and reading the
// updater's log list.
#include "service/updater_group.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace testsupport {

inline QStringList logLines(UpdaterGroup* g)
{
    QStringList out;
    for (int i = 0; i < g->listBox1->count(); ++i)
        out << g->listBox1->item(i)->text();
    return out;
}

// Drags `path` onto `target` at `at` and drops it there if the drag is
// accepted. Returns whether the drag was accepted.
inline bool dropFileAt(QWidget* target, QPoint at, const QString& path)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted() || enter.dropAction() != Qt::CopyAction)
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return true;
}

inline bool dropOn(UpdaterGroup* g, const QString& path)
{
    QWidget* target = g->listBox1->viewport();
    return dropFileAt(target, target->rect().center(), path);
}

// Where a user drops: the widget of the window under the centre of `place`
// (nullptr when nothing of the window is shown there).
inline QWidget* widgetUnder(QWidget* window, QWidget* place, QPoint* local)
{
    const QPoint inWindow = place->mapTo(window, place->rect().center());
    QWidget* w = window->childAt(inWindow);
    if (w && local)
        *local = w->mapFrom(window, inWindow);
    return w;
}

} // namespace testsupport
