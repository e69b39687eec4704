// Converts photos as the window's process does, with the helper that waits for its job, for
// bench/helper_bench.py:
//
//     window_convert HELPER
//
// reads one path a line from standard input and for each waits until the helper it prepared is
// ready (confined and waiting, as it is by the time the user drops a file), prints "ready PID",
// converts and prints "done SECONDS", the time convert_to_webp took, which is what the user waits
// for. Whoever reads the lines may watch the helper PID meanwhile. An empty line asks for the
// helper alone.

#include "helper/helper_program.h"
#include "helper/waiting_helper.h"
#include "upload/webp_converter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The helper of this process that waits, confined, for a WebP job; 0 while there is none.
pid_t ready_helper() {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!stat.open(QIODevice::ReadOnly) || !command.open(QIODevice::ReadOnly) ||
            !status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        const qsizetype end = fields.lastIndexOf(')');
        if (end < 0 || fields.mid(end + 2).split(' ').value(1).toInt() != ::getpid() ||
            !command.readAll().endsWith(QByteArray("\0--wait\0webp\0", 13)) ||
            !status.readAll().contains("Seccomp:\t2"))
            continue;
        return entry.toInt();
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("Aufruf: window_convert HELFER\n", stderr);
        return 2;
    }
    set_converter_path(argv[1]);
    WaitingHelper::of(WaitingHelper::Mode::Webp).prepare();
    std::string path;
    while (std::getline(std::cin, path)) {
        pid_t helper = 0;
        while ((helper = ready_helper()) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::cout << "ready " << helper << std::endl;
        if (path.empty())
            continue;
        try {
            const auto start = std::chrono::steady_clock::now();
            const std::string webp = convert_to_webp(path);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::cout << "done " << took.count() << std::endl;
            remove_upload_dir(webp);
        } catch (const std::exception& error) {
            std::cerr << error.what() << std::endl;
            return 1;
        }
    }
    return 0;
}
