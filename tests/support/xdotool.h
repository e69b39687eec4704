#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Keys and the pointer through a real X server, as a user's hand gives them (tests that run
// under xvfb-run with QT_QPA_PLATFORM=xcb).

// Runs xdotool with arguments and waits for it; true when it succeeded.
inline bool xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(20'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

inline QString number(int value) {
    return QString::number(value);
}
