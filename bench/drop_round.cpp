// Drops image files on korvelo_gui's window, as a user would, and prints when each upload request
// went out and when the round was over, in seconds after the drop, as one JSON line:
//
//     drop_round CONFIG_DIR FILE...
//     {"requests": [0.412, 0.998, ...], "round": 4.211}
//
// The window is the program's own, wired as its start wires it, over CONFIG_DIR/config.json. A
// request counts from the log line the upload thread writes just before it sends ("Upload zu
// Korvelo läuft..."); the round is over when the refresh after it has ended ("Bereit."). The drop
// comes a second after the window is up, as a user's would: the helper the window has started by
// then waits for it. For bench/round_bench.py, on the offscreen platform.

#include "program_window.h"
#include "ui/drop_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdio>
#include <exception>
#include <memory>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("Aufruf: drop_round KONFIGURATIONSORDNER DATEI...\n", stderr);
        return 2;
    }
    try {
        const std::unique_ptr<MainWindow> program = program_window(argv[1]);
        MainWindow& window = *program;
        QList<QByteArray> files;
        for (int i = 2; i < argc; ++i)
            files << QByteArray(argv[i]);

        const QTextDocument* log = window.findChild<QTextEdit*>(u"LogBox"_s)->document();
        QElapsedTimer clock;
        QList<double> requests;
        const auto seconds = [&] { return double(clock.nsecsElapsed()) / 1e9; };
        QObject::connect(log, &QTextDocument::contentsChanged, &app, [&] {
            const QString line = log->lastBlock().text();
            if (line == u"Upload zu Korvelo läuft..."_s)
                requests << seconds();
            else if (line == u"Bereit."_s && !requests.isEmpty()) {
                QString times;
                for (const double time : requests)
                    times += (times.isEmpty() ? u""_s : u", "_s) + QString::number(time, 'f', 4);
                std::printf("{\"requests\": [%s], \"round\": %.4f}\n", qPrintable(times),
                            seconds());
                QApplication::quit();
            }
        });
        when_ready(window, [&] {
            clock.start();
            Q_EMIT window.findChild<DropArea*>()->files_dropped(files);
        });
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
