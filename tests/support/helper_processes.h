#pragma once

#include "helper/waiting_helper.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTest>

#include <sys/types.h>
#include <unistd.h>

// The helper processes a test started, as /proc shows them.
namespace helper_processes {

inline QByteArray proc_file(pid_t pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process runs; one that has ended but is not yet reaped runs no more.
inline bool running(pid_t pid) {
    const QByteArray stat = proc_file(pid, "stat");
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && stat.size() > end + 2 && stat[end + 2] != 'Z';
}

// The running helpers of parent's that wait for a job of that mode ("webp", "thumbnail").
inline QList<pid_t> waiting_helpers(const QByteArray& mode, pid_t parent = ::getpid()) {
    QList<pid_t> found;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || !running(pid))
            continue;
        const QByteArray stat = proc_file(pid, "stat");
        const qsizetype end = stat.lastIndexOf(')');
        if (end < 0 || stat.mid(end + 2).split(' ').value(1).toInt() != parent)
            continue;
        const QByteArray command = proc_file(pid, "cmdline");
        if (command.endsWith("\0--wait\0" + mode + '\0'))
            found << pid;
    }
    return found;
}

// What /proc says of a process under that name ("Seccomp", "State" ...).
inline QByteArray status_line(pid_t pid, const QByteArray& name) {
    const QByteArray status = proc_file(pid, "status");
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// Prepares the helper of that mode and returns it once it waits, confined, for its job; 0 when
// none came.
inline pid_t prepared_helper(WaitingHelper::Mode mode) {
    const QByteArray name = mode == WaitingHelper::Mode::Webp ? "webp" : "thumbnail";
    WaitingHelper::of(mode).prepare();
    pid_t pid = 0;
    const auto ready = [&] {
        const QList<pid_t> helpers = waiting_helpers(name);
        pid = helpers.size() == 1 ? helpers.first() : 0;
        return pid != 0 && status_line(pid, "Seccomp") == "2";
    };
    return QTest::qWaitFor(ready, 10000) ? pid : 0;
}

} // namespace helper_processes
