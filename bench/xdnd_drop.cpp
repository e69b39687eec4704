// Drops a photo on korvelo_gui's window by a real drag on an X server, as a hand gives it, and
// prints how long after the release of the button the upload request went out, as one JSON line:
//
//     xdnd_drop CONFIG_DIR DRAG_SOURCE PHOTO
//     {"enter": 1.234, "request": 0.012}
//
// The window is the program's own, wired as its start wires it, over CONFIG_DIR/config.json, at
// the top left of the screen. DRAG_SOURCE (tests/support/drag_source.cpp) is another process, as
// a file manager is, beside the window; xdotool presses the button on it, moves the pointer over
// the window to the drop area in steps for about a second, rests there 0.3 s and lets go. A
// request counts from the log line the upload thread writes just before it sends ("Upload zu
// Korvelo läuft..."). "enter" is when the drag first reached the window, in seconds after the
// press. The drag starts a second after the window is up, when its helpers are ready. For
// bench/drag_bench.py, under xvfb-run with QT_QPA_PLATFORM=xcb.

#include "program_window.h"
#include "ui/drop_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// The moves over the window, one every STEP_MS, then the rest before the release.
constexpr int STEPS = 10;
constexpr int STEP_MS = 100;
constexpr int REST_MS = 300;

QString number(int value) {
    return QString::number(value);
}

// Watches the window's native window for the drag's first arrival.
class EnterWatch : public QObject {
public:
    using QObject::QObject;
    std::function<void()> entered;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DragEnter && entered)
            std::exchange(entered, nullptr)();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("Aufruf: xdnd_drop KONFIGURATIONSORDNER ZIEHQUELLE FOTO\n", stderr);
        return 2;
    }
    try {
        const std::unique_ptr<MainWindow> program = program_window(argv[1]);
        MainWindow& window = *program;
        const QTextDocument* log = window.findChild<QTextEdit*>(u"LogBox"_s)->document();
        QElapsedTimer pressed;
        QElapsedTimer released;
        double entered_after = -1;
        QObject::connect(log, &QTextDocument::contentsChanged, &app, [&] {
            if (log->lastBlock().text() != u"Upload zu Korvelo läuft..."_s || !released.isValid())
                return;
            std::printf("{\"enter\": %.4f, \"request\": %.4f}\n", entered_after,
                        double(released.nsecsElapsed()) / 1e9);
            std::fflush(stdout);
            QApplication::quit();
        });

        window.move(0, 0);
        EnterWatch watch;
        watch.entered = [&] { entered_after = double(pressed.nsecsElapsed()) / 1e9; };

        QProcess source;
        source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess hand;
        QList<QStringList> moves;
        const auto next_move = [&] {
            if (moves.isEmpty())
                return;
            const QStringList move = moves.takeFirst();
            if (move.first() == u"mouseup"_s)
                released.start();
            hand.start(u"xdotool"_s, move);
        };
        const auto drag = [&] {
            window.windowHandle()->installEventFilter(&watch);
            const QRect area(window.frameGeometry().right() + 40, 200, 160, 160);
            const QPoint from = area.center();
            auto* drop_area = window.findChild<DropArea*>();
            const QPoint to = drop_area->mapToGlobal(drop_area->rect().center());
            const QPoint edge(window.frameGeometry().right() - 10, to.y() + 120);
            source.start(QFile::decodeName(argv[2]),
                         {number(area.x()), number(area.y()), number(area.width()),
                          number(area.height()), QFile::decodeName(argv[3])});
            if (!source.waitForReadyRead(20'000)) {
                std::fputs("the drag source did not start\n", stderr);
                QApplication::exit(1);
                return;
            }
            moves << QStringList{u"mousemove"_s, number(from.x()), number(from.y())}
                  << QStringList{u"mousedown"_s, u"1"_s};
            // Into the window at its edge, then across it to the drop area.
            for (int i = 0; i <= STEPS; ++i)
                moves << QStringList{u"mousemove"_s,
                                     number(edge.x() + (to.x() - edge.x()) * i / STEPS),
                                     number(edge.y() + (to.y() - edge.y()) * i / STEPS)};
            moves << QStringList{u"mouseup"_s, u"1"_s};
            QObject::connect(&hand, &QProcess::finished, &app, [&] {
                if (moves.isEmpty())
                    return;
                if (moves.first().first() == u"mousedown"_s)
                    pressed.start();
                const bool resting = moves.first().first() == u"mouseup"_s;
                const bool first = moves.first().first() != u"mousemove"_s;
                QTimer::singleShot(resting ? REST_MS : first ? 0 : STEP_MS, &app, next_move);
            });
            next_move();
        };

        when_ready(window, drag);
        QTimer::singleShot(60'000, &app, [] {
            std::fputs("no upload request within a minute\n", stderr);
            QApplication::exit(1);
        });
        const int status = QApplication::exec();
        source.terminate();
        source.waitForFinished(5000);
        hand.waitForFinished(5000);
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
