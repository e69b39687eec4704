#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

#include <cstdio>

// What the programs at either end of a test's drag (drop_recorder, drag_source) write: a line
// each, at once, for the test that reads their output.
inline void say(const QByteArray& line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline QString action_name(Qt::DropAction action) {
    switch (action) {
    case Qt::CopyAction:
        return QStringLiteral("copy");
    case Qt::MoveAction:
        return QStringLiteral("move");
    case Qt::LinkAction:
        return QStringLiteral("link");
    default:
        return QStringLiteral("none");
    }
}
