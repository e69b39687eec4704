// The key dialog of an installed program beside a real Secret Service (gnome-keyring on a session
// bus of the test's own, tests/support/with_keyring.sh), and beside none.
#include "config/config.h"
#include "desktop/secret_store.h"
#include "support/failure_of.h"
#include "support/scripted_server.h"
#include "ui/key_dialog.h"

#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const Json ACCOUNT = {{"success", true}, {"user", {{"username", "anna"}}}};

void write_config(const QString& dir, const std::string& api_base, const std::string& key) {
    Json config = DEFAULT_CONFIG;
    config["api_base"] = api_base;
    config["api_key"] = key;
    save_json_file(config_file(dir), config);
}

Json read_config_json(const QString& dir) {
    QFile file(config_file(dir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Json::parse(file.readAll().toStdString());
}

QString texts_of(const KeyDialog& dialog) {
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    return texts.join(u'\n');
}

// Types key into the dialog and checks it; true once the dialog was accepted.
bool give_key(KeyDialog& dialog, const QString& key) {
    dialog.findChild<QLineEdit*>()->setText(key);
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        if (button->text().remove(u'&') == u"Prüfen und speichern"_s)
            button->click();
    }
    return QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 10'000);
}

} // namespace

class TestKeyDialogKeyring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { SecretStore().forget_key(server_base); }

    // The key the service took goes into the keyring; config.json keeps no secret in the clear,
    // and a start reads the key from the keyring.
    void aTakenKeyGoesIntoTheKeyring() {
        ScriptedServer server;
        server_base = server.api_base();
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_config(dir.path(), server.api_base(), "");
        const auto keyring = std::make_shared<const SecretStore>();
        KeyDialog dialog(dir.path(), server.api_base(), keyring);
        dialog.show();
        QTRY_VERIFY2(texts_of(dialog).contains(u"im Schlüsselbund deiner Sitzung, im Eintrag "
                                               u"„Korvelo Linux Client“"_s),
                     qPrintable(texts_of(dialog)));
        QVERIFY(give_key(dialog, u" schlüssel-im-bund "_s));

        QCOMPARE(keyring->read_key(server.api_base()),
                 std::optional<std::string>("schlüssel-im-bund"));
        QVERIFY(read_config_json(dir.path())["api_key"] == "");
        QVERIFY(read_config_json(dir.path()).dump().find("schlüssel-im-bund") == std::string::npos);
        // Only the service it was checked with gets it.
        QCOMPARE(keyring->read_key("https://korvelo.de/api"), std::nullopt);
    }

    // A key written into config.json by hand wins: the dialog's new key takes its place there,
    // and nothing goes into the keyring.
    void aKeyInConfigJsonIsReplacedThere() {
        ScriptedServer server;
        server_base = server.api_base();
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_config(dir.path(), server.api_base(), "von-hand");
        const auto keyring = std::make_shared<const SecretStore>();
        KeyDialog dialog(dir.path(), server.api_base(), keyring);
        dialog.show();
        QTRY_VERIFY2(
            texts_of(dialog).contains(u"Gespeichert wird er in "_s + config_file(dir.path())),
            qPrintable(texts_of(dialog)));
        QVERIFY(give_key(dialog, u"neu"_s));
        QVERIFY(read_config_json(dir.path())["api_key"] == "neu");
        QCOMPARE(keyring->read_key(server.api_base()), std::nullopt);
    }

    // Where no Secret Service answers, config.json takes the key as before, and the dialog says
    // so in one line.
    void withoutAKeyringConfigJsonTakesTheKey() {
        ScriptedServer server;
        server_base = server.api_base();
        server.script("GET", "/api/account.php", ScriptedServer::json(ACCOUNT));
        QTemporaryDir dir;
        write_config(dir.path(), server.api_base(), "");
        const auto none = std::make_shared<const SecretStore>(QDBusConnection::sessionBus(),
                                                              u"org.example.KeinSchluesselbund"_s);
        KeyDialog dialog(dir.path(), server.api_base(), none);
        dialog.show();
        QTRY_VERIFY2(texts_of(dialog).contains(u"Kein Schlüsselbund der Sitzung nimmt ihn an: "
                                               u"Gespeichert wird er in "_s +
                                               config_file(dir.path())),
                     qPrintable(texts_of(dialog)));
        QVERIFY(give_key(dialog, u"in-der-datei"_s));
        QVERIFY(read_config_json(dir.path())["api_key"] == "in-der-datei");
        QCOMPARE(SecretStore().read_key(server.api_base()), std::nullopt);
    }

private:
    std::string server_base;
};

QTEST_MAIN(TestKeyDialogKeyring)
#include "test_key_dialog_keyring.moc"
