#include "support/local_service_process.h"
#include "support/window_harness.h"
#include "ui/drop_area.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <httplib.h>
#include <webp/decode.h>

using namespace Qt::Literals::StringLiterals;

namespace {

Json folder_id_named(const KorveloClient& client, const std::string& name) {
    const Json reply = client.folders();
    for (const Json& folder : reply["folders"]) {
        if (folder["name"] == name)
            return folder["id"];
    }
    return nullptr;
}

QSize served_webp_size(const QString& url) {
    const QUrl parsed(url);
    httplib::Client http(parsed.host().toStdString(), parsed.port());
    const auto reply = http.Get(parsed.path().toStdString());
    int width = 0;
    int height = 0;
    if (!reply || reply->status != 200 || reply->get_header_value("Content-Type") != "image/webp" ||
        !WebPGetInfo(reinterpret_cast<const uint8_t*>(reply->body.data()), reply->body.size(),
                     &width, &height))
        return {};
    return {width, height};
}

} // namespace

// The whole way of an image through the program and a real (local) service process.
class TestEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dropUploadListAndDelete() {
        QTemporaryDir data;
        LocalServiceProcess service(data.path());
        const KorveloClient client = service.client();
        const Json holiday = folder_id_named(client, "Urlaub");
        const Json blog = folder_id_named(client, "Blog");
        QVERIFY(!holiday.is_null() && !blog.is_null());

        WindowHarness h;
        h.write_config({{"api_base", service.api_base},
                        {"api_key", service.key},
                        {"default_folder_id", holiday}});
        h.open();
        QCOMPARE(h.boxes.boxes().size(), 0);
        QVERIFY(h.account_label()->text().startsWith(u"Verbunden als: demo\n"_s));
        const int blog_index = h.folder_combo()->findText(u"Blog"_s, Qt::MatchStartsWith);
        QVERIFY(blog_index >= 0);
        h.folder_combo()->setCurrentIndex(blog_index);

        QImage photo(1600, 1000, QImage::Format_RGB32);
        photo.fill(QColor(40, 120, 200));
        const QString path = h.dir.filePath(u"Urlaub am See.jpg"_s);
        QVERIFY(photo.save(path, "JPEG"));
        Q_EMIT h.window->findChild<DropArea*>()->files_dropped({path});
        QTRY_VERIFY_WITH_TIMEOUT(h.log_lines().contains(u"Bereit."_s) &&
                                     h.log_lines().filter(u"Upload erfolgreich: "_s).size() == 1,
                                 30000);
        QTRY_COMPARE(h.images_list()->count() > 0, true);

        QCOMPARE(h.boxes.boxes().size(), 0);
        const QString url = h.share_field(0)->text();
        QVERIFY2(url.startsWith(QString::fromStdString(service.api_base).chopped(4) + u"/i/"_s),
                 qPrintable(url));
        QCOMPARE(h.share_field(2)->text(),
                 u"<img src=\"%1\" alt=\"Urlaub am See.jpg\">"_s.arg(url));
        QCOMPARE(h.share_field(3)->text(), u"![Urlaub am See.jpg](%1)"_s.arg(url));
        QCOMPARE(served_webp_size(url), QSize(800, 500));

        // The combo is back on the default folder, the list shows the upload's folder.
        QVERIFY(json_from_variant(h.folder_combo()->currentData()) == holiday);
        const Json listed = json_from_variant(h.images_list()->item(0)->data(Qt::UserRole));
        QVERIFY(listed["folder_id"] == blog);
        QCOMPARE(QString::fromStdString(listed["original_name"].get<std::string>()),
                 u"Urlaub am See.jpg"_s);

        h.images_list()->setCurrentRow(0);
        h.boxes.answer_next(QMessageBox::Yes);
        h.button(u"Ausgewähltes Bild löschen"_s)->click();
        QCOMPARE(h.boxes.boxes().size(), 1);
        QVERIFY(h.log_lines().contains(u"Bild gelöscht: Urlaub am See.jpg"_s));
        const Json remaining = client.images(blog);
        for (const Json& image : remaining["images"])
            QVERIFY(image["id"] != listed["id"]);
        for (int i = 0; i < h.images_list()->count(); ++i)
            QVERIFY(!h.images_list()->item(i)->text().contains(u"Urlaub am See.jpg"_s));
        QCOMPARE(served_webp_size(url), QSize());
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
