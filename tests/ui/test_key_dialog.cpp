// The dialog in which an installed program asks for the API key, against a scripted service.
#include "config/config.h"
#include "support/scripted_server.h"
#include "ui/key_dialog.h"

#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const Json ACCOUNT = {{"success", true}, {"user", {{"username", "anna"}}}};

// A config.json as a first start leaves it, with a member of the user's own.
void write_first_config(const QString& dir, const std::string& api_base) {
    Json config = DEFAULT_CONFIG;
    config["api_base"] = api_base;
    config["notiz"] = "von Hand";
    save_json_file(config_file(dir), config);
}

Json read_config_json(const QString& dir) {
    QFile file(config_file(dir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Json::parse(file.readAll().toStdString());
}

QPushButton* button(const KeyDialog& dialog, const QString& text) {
    for (auto* found : dialog.findChildren<QPushButton*>()) {
        if (found->text().remove(u'&') == text)
            return found;
    }
    return nullptr;
}

QLabel* problem(const KeyDialog& dialog) {
    return dialog.findChild<QLabel*>(u"KeyProblem"_s);
}

// Records the addresses the desktop is asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls() { QDesktopServices::setUrlHandler(u"file"_s, this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(u"file"_s); }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

} // namespace

class TestKeyDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anAcceptedKeyIsWrittenAsByHand() {
        ScriptedServer server;
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        QVERIFY(dialog.windowTitle().contains(u"API-Key"_s));

        dialog.findChild<QLineEdit*>()->setText(u"  neuer-schlüssel \n"_s);
        button(dialog, u"Prüfen und speichern"_s)->click();
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));

        QCOMPARE(server.requests_to("/api/account.php").size(), std::size_t(1));
        QCOMPARE(server.last().header("Authorization"), std::string("Bearer neuer-schlüssel"));
        const Json written = read_config_json(dir.path());
        QVERIFY(written["api_key"] == "neuer-schlüssel");
        QVERIFY(written["notiz"] == "von Hand");
        QVERIFY(written["api_base"] == server.api_base());
        QCOMPARE(written.size(), DEFAULT_CONFIG.size() + 1);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(config_file(dir.path())).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        // The program starts with it as with a hand-written one.
        QCOMPARE(QString::fromStdString(read_config(dir.path()).api_key), u"neuer-schlüssel"_s);
    }

    void aFailedCheckIsShownAndTheDialogStays_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown"); // how the shown message starts
        QTest::newRow("refused") << true << 401 << u"{\n  \"success\": false"_s;
        QTest::newRow("success false") << true << 200 << u"{\n  \"success\": false"_s;
        QTest::newRow("service unreachable") << false << 0 << u"Verbindungsfehler: "_s;
    }

    void aFailedCheckIsShownAndTheDialogStays() {
        QFETCH(bool, reachable);
        QFETCH(int, status);
        QFETCH(QString, shown);
        ScriptedServer server;
        server.script(
            "GET", "/api/account.php",
            ScriptedServer::json({{"success", false}, {"error", "Ungültiger Key"}}, status));
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        const QByteArray before = [&] {
            QFile file(config_file(dir.path()));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        if (!reachable)
            server.stop();
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        dialog.findChild<QLineEdit*>()->setText(u"falsch"_s);
        QPushButton* check = button(dialog, u"Prüfen und speichern"_s);
        check->click();
        QTRY_VERIFY(check->isEnabled());

        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY2(problem(dialog)->text().startsWith(shown), qPrintable(problem(dialog)->text()));
        QVERIFY(!problem(dialog)->isHidden());
        QFile file(config_file(dir.path()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void anEmptyKeyIsNotSent() {
        ScriptedServer server;
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        dialog.findChild<QLineEdit*>()->setText(u"   "_s);
        button(dialog, u"Prüfen und speichern"_s)->click();
        QCOMPARE(problem(dialog)->text(), u"Bitte gib einen API-Key ein."_s);
        QCOMPARE(server.request_count(), std::size_t(0));
    }

    void cancellingWritesNothingAndSendsNothing() {
        ScriptedServer server;
        QTemporaryDir dir;
        write_first_config(dir.path(), server.api_base());
        KeyDialog dialog(dir.path(), server.api_base());
        dialog.show();
        dialog.findChild<QLineEdit*>()->setText(u"schlüssel"_s);
        button(dialog, u"Abbrechen"_s)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(server.request_count(), std::size_t(0));
        QVERIFY(read_config_json(dir.path())["api_key"] == "");
    }

    void theKeyIsHiddenAndItsFolderOneClickAway() {
        OpenedUrls opened;
        QTemporaryDir dir;
        write_first_config(dir.path(), "https://korvelo.de/api");
        KeyDialog dialog(dir.path(), "https://korvelo.de/api");
        const auto* field = dialog.findChild<QLineEdit*>();
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(field->accessibleName(), u"API-Key"_s);
        // Where the key comes from, and where it is kept.
        QStringList texts;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.join(u'\n').contains(u"korvelo.de"_s));
        QVERIFY(texts.join(u'\n').contains(config_file(dir.path())));
        button(dialog, u"Ordner öffnen"_s)->click();
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    }
};

QTEST_MAIN(TestKeyDialog)
#include "test_key_dialog.moc"
