// How fast the images list shows its pictures: 25 WebPs of 800 pixels on the local service, from
// the moment the list is filled until the last picture is shown, first with an empty cache, then
// from the cache, and then with an empty cache beside 10,000 stale pictures of other links, against
// fetching the same links and running `vips thumbnail` on each, one after the other, in the same
// run. As in the program, the helper for the pictures has been started ahead and waits; each
// window opens half a second after the last, as a user clicks a folder. Run by hand:
//
//     build/bench/picture_bench [--runs N]
//
// Needs a build of korvelo_convert and korvelo_local_service, and vips (libvips-tools).

#include "helper/helper_program.h"
#include "helper/waiting_helper.h"
#include "service/korvelo_client.h"
#include "service/link_fetcher.h"
#include "ui/main_window.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <vips/vips.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int PICTURES = 25;
// Pictures of links seen long ago, 1 KiB each: together far below the cache's bound.
constexpr int STALE_FILES = 10000;

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

struct Service {
    QProcess process;
    std::string api_base;
    std::string key;

    explicit Service(const QString& data_dir) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KORVELO_LOCAL_SERVICE),
                      {u"--port"_s, u"0"_s, u"--data"_s, data_dir});
        if (!process.waitForReadyRead(10000))
            fail(u"the local service did not start"_s);
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        static const QRegularExpression start(uR"(: (http://\S+/api)  API-Key: (\S+))"_s);
        const auto match = start.match(QString::fromUtf8(process.readLine()));
        if (!match.hasMatch())
            fail(u"unexpected start line of the local service"_s);
        api_base = match.captured(1).toStdString();
        key = match.captured(2).toStdString();
    }
    ~Service() {
        process.terminate();
        process.waitForFinished(5000);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
};

// 25 different photos of 800 x 500 as WebP: parts of the benchmark photos, or a pattern where
// they are missing.
std::vector<std::string> make_webps(const QString& dir) {
    if (VIPS_INIT("picture_bench") != 0)
        fail(u"libvips did not start"_s);
    const QStringList photos{u"path.jpg"_s, u"stands.jpg"_s, u"cups.jpg"_s};
    std::vector<std::string> paths;
    for (int i = 0; i < PICTURES; ++i) {
        const QString photo =
            QStringLiteral(KORVELO_BENCH_IMAGES) + u'/' + photos[i % photos.size()];
        VipsImage* source = nullptr;
        VipsImage* part = nullptr;
        VipsImage* scaled = nullptr;
        if (QFile::exists(photo))
            source = vips_image_new_from_file(QFile::encodeName(photo).constData(), nullptr);
        else if (vips_xyz(&source, 2560, 1600, nullptr) != 0 ||
                 vips_cast_uchar(source, &part, nullptr) != 0)
            fail(u"no pattern"_s);
        if (part != nullptr) {
            g_object_unref(source);
            source = part;
            part = nullptr;
        }
        const int left = (i * 97) % 960;
        const int top = (i * 53) % 600;
        const QString path = u"%1/foto%2.webp"_s.arg(dir).arg(i);
        if (source == nullptr || vips_crop(source, &part, left, top, 1600, 1000, nullptr) != 0 ||
            vips_resize(part, &scaled, 0.5, nullptr) != 0 ||
            vips_webpsave(scaled, QFile::encodeName(path).constData(), "Q", 82, nullptr) != 0)
            fail(QString::fromUtf8(vips_error_buffer()));
        for (VipsImage* image : {source, part, scaled})
            g_object_unref(image);
        paths.push_back(QFile::encodeName(path).toStdString());
    }
    return paths;
}

// A cache folder that holds STALE_FILES pictures of other links, used a day ago and before.
void fill_with_stale_pictures(const QString& dir) {
    if (!QDir().mkpath(dir))
        fail(u"cannot make "_s + dir);
    const QByteArray bytes(1024, 'x');
    const QDateTime day_ago = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < STALE_FILES; ++i) {
        const QByteArray name =
            QCryptographicHash::hash("https://alt.example/" + QByteArray::number(i),
                                     QCryptographicHash::Sha256)
                .toHex();
        QFile file(dir + u'/' + QString::fromLatin1(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.setFileTime(day_ago.addSecs(-i), QFileDevice::FileModificationTime))
            fail(u"cannot write "_s + file.fileName());
    }
}

// Milliseconds from the filled list until every item shows its picture.
double time_window(const std::shared_ptr<const KorveloClient>& client, const QString& cache_dir,
                   const Json& folder_id) {
    ThumbnailSettings pictures;
    pictures.cache_dir = cache_dir;
    MainWindow window({folder_id, {}, {}, pictures, {}, false, {}}, client);
    // The images arrive after the window is made; the clock starts once they are listed, each
    // with its placeholder, and stops when each has its picture as well.
    QElapsedTimer timer;
    auto* list = window.findChild<QWidget*>(u"ImagesBox"_s)->findChild<QListWidget*>();
    int shown = 0;
    QEventLoop loop;
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (list->count() == PICTURES)
            timer.start();
    });
    QObject::connect(list->model(), &QAbstractItemModel::dataChanged, &loop,
                     [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                         if (roles.contains(Qt::DecorationRole) && ++shown == 2 * PICTURES)
                             loop.quit();
                     });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    if (list->count() != PICTURES)
        fail(u"the list shows %1 images"_s.arg(list->count()));
    shown -= PICTURES;
    const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
    const QString log = window.findChild<QTextEdit*>(u"LogBox"_s)->toPlainText();
    if (shown != PICTURES || log.contains(u"Keine Vorschau"_s))
        fail(u"not every picture was shown:\n"_s + log);
    return milliseconds;
}

// Milliseconds to fetch each link and run `vips thumbnail` on it, one after the other.
double time_reference(const std::vector<std::string>& links, const QString& dir) {
    const LinkFetcher fetcher;
    QElapsedTimer timer;
    timer.start();
    for (std::size_t i = 0; i < links.size(); ++i) {
        const QString source = u"%1/ref%2.webp"_s.arg(dir).arg(i);
        const int fd = ::open(QFile::encodeName(source).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        fetcher.fetch(links[i], fd);
        ::close(fd);
        QProcess vips;
        vips.start(u"vips"_s, {u"thumbnail"_s, source, u"%1/ref%2.v"_s.arg(dir).arg(i), u"128"_s});
        if (!vips.waitForFinished(60000) || vips.exitCode() != 0)
            fail(u"vips thumbnail failed: "_s + QString::fromUtf8(vips.readAllStandardError()));
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("no_proxy", "127.0.0.1");
    QApplication app(argc, argv);
    int runs = 5;
    const QStringList arguments = QApplication::arguments();
    if (const qsizetype at = arguments.indexOf(u"--runs"_s); at >= 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments[at + 1].toInt());
    set_converter_path(KORVELO_CONVERT);

    try {
        const QTemporaryDir root;
        const Service service(root.filePath(u"data"_s));
        auto client = std::make_shared<const KorveloClient>(service.api_base, service.key);
        const Json folder_id = client->folders().at(0).id;
        for (const std::string& webp : make_webps(root.path()))
            client->upload_webp(webp, "foto.webp", folder_id);
        std::vector<std::string> links;
        for (const ImageRecord& image : client->images(folder_id, PICTURES, 0).images)
            links.push_back(image.web_link().toStdString());

        WaitingHelper::of(WaitingHelper::Mode::Thumbnails).prepare();
        std::vector<double> cold, cached, stale, reference;
        for (int run = 0; run < runs; ++run) {
            const QString cache = root.filePath(u"cache%1"_s.arg(run));
            QThread::msleep(500);
            cold.push_back(time_window(client, cache, folder_id));
            QThread::msleep(500);
            cached.push_back(time_window(client, cache, folder_id));
            const QString crowded = root.filePath(u"crowded%1"_s.arg(run));
            fill_with_stale_pictures(crowded);
            stale.push_back(time_window(client, crowded, folder_id));
            QDir(crowded).removeRecursively();
            reference.push_back(time_reference(links, root.path()));
            std::printf("run %d: window %.0f ms, from the cache %.0f ms, beside %d stale pictures "
                        "%.0f ms, fetch + vips thumbnail %.0f ms\n",
                        run + 1, cold.back(), cached.back(), STALE_FILES, stale.back(),
                        reference.back());
        }
        const double window_ms = median(cold);
        const double cache_ms = median(cached);
        const double stale_ms = median(stale);
        const double reference_ms = median(reference);
        std::printf("\n%d pictures of 800 x 500 WebPs from the local service, median of %d runs:\n"
                    "  korvelo_gui, from the list to the last picture   %7.0f ms\n"
                    "  korvelo_gui, the same from the cache             %7.0f ms\n"
                    "  korvelo_gui, beside %5d stale cached pictures  %7.0f ms\n"
                    "  fetch + vips thumbnail, one after the other      %7.0f ms\n"
                    "  korvelo_gui is %.1fx as fast as the reference, %.0fx from the cache, "
                    "%.1fx beside the stale pictures\n",
                    PICTURES, runs, window_ms, cache_ms, STALE_FILES, stale_ms, reference_ms,
                    reference_ms / window_ms, reference_ms / cache_ms, reference_ms / stale_ms);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "picture_bench: %s\n", error.what());
        return 1;
    }
}
