// The memory of the window with a folder of 140 images and all their pictures: the local service
// holds 140 WebPs of 800 x 500 in a folder, the window lists them page by page as End is pressed
// on its list, makes every picture and shows every row; then the peak resident memory of its
// process is printed. So it is for the list and for the grid. Beside them, in the same run, a bare
// QListWidget with 140 items of the same texts and pictures of the same size, as a list and as a
// grid, each in a fresh process of its own. Run by hand:
//
//     QT_QPA_PLATFORM=offscreen build/bench/paging_memory [images]
//
// Needs a build of korvelo_convert and korvelo_local_service.

#include "helper/helper_program.h"
#include "service/korvelo_client.h"
#include "ui/main_window.h"
#include "ui/picture_icons.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <stdexcept>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// The peak and the current resident memory of this process, in MiB.
std::pair<double, double> resident_mib() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return {0, 0};
    double peak = 0;
    double now = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const double mib = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        if (line.startsWith("VmHWM:"))
            peak = mib;
        else if (line.startsWith("VmRSS:"))
            now = mib;
    }
    return {peak, now};
}

// Runs the event loop until done() holds; false after timeout_ms.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Each row of list drawn, as scrolling through it draws them.
void draw_every_row(QListWidget* list) {
    for (int row = 0; row < list->count(); row += 2) {
        list->scrollToItem(list->item(row));
        list->viewport()->repaint();
    }
}

// The peak and the resident memory, then the resident memory once malloc has given back what is
// free: the difference is memory freed inside the process and kept by the allocator.
void print_memory(const char* what) {
    const auto [peak, now] = resident_mib();
    malloc_trim(0);
    std::printf("%s %.1f %.1f %.1f\n", what, peak, now, resident_mib().second);
    std::fflush(stdout);
}

int run_window(const std::string& api_base, const std::string& key, int images, bool grid) {
    set_converter_path(KORVELO_CONVERT);
    auto client = std::make_shared<const KorveloClient>(api_base, key);
    // The grid as a user who chose it at an earlier start has it.
    const QTemporaryDir state;
    const QString view_file = state.filePath(u"images_view"_s);
    if (grid) {
        QFile file(view_file);
        if (!file.open(QIODevice::WriteOnly) || file.write("grid\n") != 5)
            fail(u"cannot write %1"_s.arg(view_file));
    }
    MainWindow window({Json(3), {}, {}, ThumbnailSettings{}, {}, false, view_file}, client);
    window.show();
    auto* list = window.findChild<QWidget*>(u"ImagesBox"_s)->findChild<QListWidget*>();
    list->setFocus();
    const auto idle = [&] { return !window.busy_with_service(); };
    if (!wait_until(idle, 60'000))
        fail(u"the first page did not come"_s);
    for (int round = 0; round < images / 25 + 2; ++round) {
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QApplication::sendEvent(list, &end);
        if (!wait_until(idle, 60'000))
            fail(u"a page did not come"_s);
    }
    if (list->count() != images)
        fail(u"%1 images listed, not %2"_s.arg(list->count()).arg(images));
    if (grid != (qobject_cast<QListView*>(list)->viewMode() == QListView::IconMode))
        fail(u"the window did not open with the view asked for"_s);
    const QImage placeholder = placeholder_icon(list->iconSize().width())
                                   .pixmap(list->iconSize())
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32);
    const auto pictures_shown = [&] {
        for (int row = 0; row < list->count(); ++row) {
            const QImage shown = list->item(row)->icon().pixmap(list->iconSize()).toImage();
            if (shown.isNull() || shown.convertToFormat(QImage::Format_ARGB32) == placeholder)
                return false;
        }
        return true;
    };
    if (!wait_until(pictures_shown, 300'000))
        fail(u"not every picture came"_s);
    draw_every_row(list);
    print_memory("window");
    return 0;
}

int run_bare_list(int images, bool grid) {
    QListWidget list;
    const int side = grid ? GRID_PICTURE_SIDE : PICTURE_SIDE;
    if (grid)
        list.setViewMode(QListView::IconMode);
    list.setIconSize(QSize(side, side));
    list.resize(800, 400);
    list.show();
    for (int i = 1; i <= images; ++i) {
        QImage picture(side * 2, side * 5 / 4, QImage::Format_RGBA8888);
        picture.fill(QColor::fromHsv((i * 7) % 360, 160, 200));
        auto* item = new QListWidgetItem(u"ID %1 | Bild %1.webp | 20000 Bytes\n"
                                         u"http://127.0.0.1:8765/i/0123456789abcdef.webp"_s.arg(i),
                                         &list);
        item->setIcon(picture_icon(picture, side));
    }
    QCoreApplication::processEvents();
    draw_every_row(&list);
    print_memory("bare");
    return 0;
}

// A WebP of 800 x 500 with a pattern of its own for each seed.
QByteArray webp_of(int seed) {
    const int width = 800;
    const int height = 500;
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgb[(std::size_t(y) * width + x) * 3];
            pixel[0] = std::uint8_t(x * 255 / width);
            pixel[1] = std::uint8_t((y + seed * 13) % 256);
            pixel[2] = std::uint8_t((x + y + seed * 29) % 256);
        }
    std::uint8_t* output = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 82, &output);
    QByteArray webp(reinterpret_cast<const char*>(output), qsizetype(size));
    WebPFree(output);
    return webp;
}

struct Memory {
    double peak = 0;
    double end = 0;
    double trimmed = 0;
};

// Runs this program again in mode, in a fresh process, and returns what print_memory() said there.
Memory measure(const QStringList& mode) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), mode);
    if (!child.waitForFinished(600'000) || child.exitCode() != 0)
        fail(u"the measurement %1 failed"_s.arg(mode.first()));
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    if (words.size() != 4)
        fail(u"the measurement %1 said nothing"_s.arg(mode.first()));
    return {words[1].toDouble(), words[2].toDouble(), words[3].toDouble()};
}

int run_bench(int images) {
    const QTemporaryDir temp;
    // Every run starts with an empty cache of pictures.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(temp.filePath(u"cache"_s)));
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(KORVELO_LOCAL_SERVICE),
                  {u"--port"_s, u"0"_s, u"--data"_s, temp.filePath(u"data"_s)});
    while (!service.canReadLine() && service.waitForReadyRead(10'000)) {
    }
    static const QRegularExpression start(uR"(: (http://\S+/api)  API-Key: (\S+))"_s);
    const auto match = start.match(QString::fromUtf8(service.readLine()));
    if (!match.hasMatch())
        fail(u"unexpected start line of the local service"_s);
    const std::string api_base = match.captured(1).toStdString();
    const std::string key = match.captured(2).toStdString();
    const KorveloClient client(api_base, key);
    const QString file = temp.filePath(u"bild.webp"_s);
    for (int i = 1; i <= images; ++i) {
        QFile webp(file);
        if (!webp.open(QIODevice::WriteOnly) || webp.write(webp_of(i)) < 0)
            fail(u"cannot write %1"_s.arg(file));
        webp.close();
        // Into "Blog", which the demo account leaves empty.
        client.upload_webp(QFile::encodeName(file).toStdString(),
                           "Bild " + std::to_string(i) + ".webp", 3);
    }

    const QString count = QString::number(images);
    const QStringList service_arguments{QString::fromStdString(api_base),
                                        QString::fromStdString(key), count};
    const Memory window = measure(QStringList{u"--window"_s} + service_arguments);
    const Memory window_grid = measure(QStringList{u"--window-grid"_s} + service_arguments);
    const Memory bare = measure({u"--bare"_s, count});
    const Memory bare_grid = measure({u"--bare-grid"_s, count});
    service.terminate();
    service.waitForFinished(5000);

    const auto report = [](const char* what, const Memory& memory) {
        std::printf("%s: peak %.1f MiB, at the end %.1f MiB, %.1f MiB once malloc gave back "
                    "what was free\n",
                    what, memory.peak, memory.end, memory.trimmed);
    };
    report(qPrintable(u"window with %1 images and all their pictures, list"_s.arg(images)), window);
    report(qPrintable(u"window with %1 images and all their pictures, grid"_s.arg(images)),
           window_grid);
    report(qPrintable(u"bare QListWidget with %1 items and pictures, list"_s.arg(images)), bare);
    report(qPrintable(u"bare QListWidget with %1 items and pictures, grid"_s.arg(images)),
           bare_grid);
    std::printf("ratio of the peaks, window / bare list: list %.2f, grid %.2f\n",
                window.peak / bare.peak, window_grid.peak / bare_grid.peak);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    try {
        if (arguments.size() == 5 && arguments[1].startsWith(u"--window"_s))
            return run_window(arguments[2].toStdString(), arguments[3].toStdString(),
                              arguments[4].toInt(), arguments[1] == u"--window-grid"_s);
        if (arguments.size() == 3 && arguments[1].startsWith(u"--bare"_s))
            return run_bare_list(arguments[2].toInt(), arguments[1] == u"--bare-grid"_s);
        return run_bench(arguments.size() > 1 ? arguments[1].toInt() : 140);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
