// The paths of Open calls on the session bus ("aay": any bytes) as the window takes them: the
// service queues them until the window can take them and hands them on, and the window sorts them
// by suffix and shows their names, all before any file is touched. Every path handed on was sent,
// in the order sent, and at most once.
#include "desktop/window_service.h"
#include "fuzz_check.h"
#include "upload/image_formats.h"
#include "upload/readable_path.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

using namespace Qt::Literals::StringLiterals;

namespace {

bool in_order_within(const QList<QByteArray>& part, const QList<QByteArray>& whole) {
    qsizetype at = 0;
    for (const QByteArray& item : part) {
        while (at < whole.size() && whole[at] != item)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // A connection that was never made: Open is called as the bus would call it.
    WindowService service(u"/home/anna/.config/korvelo_gui"_s, QDBusConnection(u"none"_s));
    QList<QByteArray> handed_on;
    QObject::connect(&service, &WindowService::open_requested,
                     [&](const QList<QByteArray>& files) { handed_on += files; });

    QList<QByteArray> sent;
    bool delivering = false;
    while (input.remaining_bytes() > 0) {
        // The window may become ready between any two calls.
        if (!delivering && input.ConsumeBool()) {
            service.deliver();
            delivering = true;
        }
        QList<QByteArray> files;
        for (int count = input.ConsumeIntegralInRange(0, 3); count > 0; --count)
            files << QByteArray::fromStdString(input.ConsumeRandomLengthString(512));
        sent += files;
        service.Open(files);
    }
    service.deliver();
    require(in_order_within(handed_on, sent), "every path handed on was sent, in order, once");

    for (const QByteArray& path : handed_on) {
        const QString shown = readable_path(path);
        const QString name = readable_file_name(path);
        require(shown.endsWith(name), "the name is the end of the path");
        (void)has_supported_suffix(shown);
    }
    return 0;
}
