// How long the window goes without answering while the service is slow: the local service
// answers every call of its API after a delay (3 s unless told otherwise), and a timer on the
// window's thread records its largest lateness during the start, a folder click, F5 and a
// deletion. A bare event loop, measured the same way in the same run, is the yardstick.
//
//     build/bench/window_latency [delay-ms]
//
// Runs on the platform Qt is given (QT_QPA_PLATFORM=offscreen needs no display).
#include "config/config.h"
#include "service/korvelo_client.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The largest time between two runs of a 5 ms timer while until() is false.
qint64 largest_gap(const std::function<bool()>& until) {
    QElapsedTimer since_last;
    since_last.start();
    qint64 largest = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { largest = qMax(largest, since_last.restart()); });
    timer.start(5);
    while (!until())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return largest;
}

// Answers the deletion's question with Yes as soon as it is open.
void answer_yes_soon() {
    QTimer::singleShot(50, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
        else
            answer_yes_soon();
    });
}

QPushButton* button(const QWidget& window, const QString& text) {
    for (auto* found : window.findChildren<QPushButton*>()) {
        if (found->text() == text)
            return found;
    }
    std::fprintf(stderr, "no button %s\n", qPrintable(text));
    std::exit(1);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int delay = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3000;
    QTemporaryDir dir;
    QProcess service;
    service.start(QString::fromUtf8(KORVELO_LOCAL_SERVICE),
                  {u"--port"_s, u"0"_s, u"--data"_s, dir.filePath(u"data"_s), u"--write-config"_s,
                   dir.filePath(u"config.json"_s), u"--reply-delay"_s, QString::number(delay)});
    if (!service.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }

    // The demo account's first folder is listed at start.
    Json config = load_config(dir.path());
    config["default_folder_id"] = 1;
    save_json_file(config_file(dir.path()), config);
    const Config settings = read_config(dir.path());
    const QElapsedTimer since_start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();

    const qint64 bare = largest_gap([&] { return since_start.elapsed() > delay; });

    ThumbnailSettings pictures;
    pictures.enabled = false;
    auto window = std::make_unique<MainWindow>(
        WindowSettings{
            settings.default_folder_id, settings.conversion, {}, pictures, {}, false, {}},
        std::make_shared<const KorveloClient>(settings.api_base, settings.api_key));
    window->show();
    const auto idle = [&] { return !window->busy_with_service(); };
    struct Phase {
        const char* name;
        qint64 largest;
        qint64 took;
    };
    std::vector<Phase> phases;
    const auto measure = [&](const char* name, const std::function<void()>& action) {
        QElapsedTimer took;
        took.start();
        action();
        const qint64 largest = largest_gap(idle);
        phases.push_back({name, largest, took.elapsed()});
    };
    measure("start", [] {});
    auto* folders = window->findChild<QWidget*>(u"Sidebar"_s)->findChild<QListWidget*>();
    measure("folder click", [&] { Q_EMIT folders->itemClicked(folders->item(0)); });
    measure("F5", [&] { button(*window, u"Aktualisieren"_s)->click(); });
    auto* images = window->findChild<QWidget*>(u"ImagesBox"_s)->findChild<QListWidget*>();
    images->setCurrentRow(0);
    measure("deletion", [&] {
        answer_yes_soon();
        button(*window, u"Ausgewähltes Bild löschen"_s)->click();
    });
    window.reset();
    service.kill();
    service.waitForFinished();

    std::printf("every call of the service answered after %d ms\n", delay);
    std::printf("bare event loop: longest wait %lld ms\n\n", bare);
    std::printf("%-14s %18s %12s %20s\n", "", "longest wait", "phase", "wait / service delay");
    for (const Phase& phase : phases)
        std::printf("%-14s %15lld ms %9lld ms %19.3fx\n", phase.name, phase.largest, phase.took,
                    double(phase.largest) / delay);
    return 0;
}
