// The API key in a real Secret Service: gnome-keyring on a session bus of the test's own
// (tests/support/with_keyring.sh).
#include "desktop/secret_store.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTest>

#include <optional>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stores, reads and forgets keys through SecretStore and checks the result from two sides: by the
// store's own answers, and by plain D-Bus calls that search the keyring by attributes. The tests
// share one keyring, so the keys of both addresses are forgotten after each test. The search sends
// a string map, whose type has to be registered before the first test runs.
const std::string SERVICE = "https://korvelo.de/api";
const std::string OTHER_SERVICE = "http://127.0.0.1:8080/api";

// Blocks until the reply is there and returns its first argument, or an invalid QVariant if it has
// none.
QVariant call(const QString& path, const QString& interface, const QString& method,
              const QList<QVariant>& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    return reply.arguments().value(0);
}

// The items the keyring holds for service, as another program would find them.
QList<QDBusObjectPath> items_for(const std::string& service) {
    // An item must match both attributes, so api_base keeps the keys of different services apart.
    const QMap<QString, QString> attributes{{u"application"_s, u"korvelo_gui"_s},
                                            {u"api_base"_s, QString::fromStdString(service)}};
    // SearchItems returns two lists, unlocked items and then locked ones; call() keeps the first,
    // so only unlocked items are counted.
    const QVariant found = call(u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s,
                                u"SearchItems"_s, {QVariant::fromValue(attributes)});
    return qdbus_cast<QList<QDBusObjectPath>>(found.value<QDBusArgument>());
}

QString label_of(const QDBusObjectPath& item) {
    const QVariant label = call(item.path(), u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                {u"org.freedesktop.Secret.Item"_s, u"Label"_s});
    // Get wraps the property in a D-Bus variant, so the string is unpacked from two layers.
    return label.value<QDBusVariant>().variant().toString();
}

} // namespace

class TestSecretStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Qt D-Bus cannot marshal the attribute map in items_for() until its type is registered.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY2(SecretStore().available(), "no unlocked Secret Service on the test's bus");
    }

    // Runs after each test, even a failed one. Forgetting a key that is not there is harmless:
    // forget_key() then returns 0.
    void cleanup() {
        const SecretStore store;
        store.forget_key(SERVICE);
        store.forget_key(OTHER_SERVICE);
    }

    void aKeyIsReadBackForItsServiceOnly() {
        const SecretStore store;
        QCOMPARE(store.read_key(SERVICE), std::nullopt);
        store.store_key(SERVICE, "schlüssel-1");
        // The "ü" takes two bytes in UTF-8, so this also shows that a key beyond ASCII comes back
        // unchanged.
        QCOMPARE(store.read_key(SERVICE), std::optional<std::string>("schlüssel-1"));
        QCOMPARE(store.read_key(OTHER_SERVICE), std::nullopt);
        // One item, named after the program, as the desktop's keyring manager lists it.
        const QList<QDBusObjectPath> items = items_for(SERVICE);
        QCOMPARE(items.size(), 1);
        QCOMPARE(label_of(items.first()), u"Korvelo Linux Client"_s);
    }

    void aNewKeyTakesThePlaceOfTheOld() {
        const SecretStore store;
        store.store_key(SERVICE, "alt");
        store.store_key(OTHER_SERVICE, "anderer");
        store.store_key(SERVICE, "neu");
        QCOMPARE(store.read_key(SERVICE), std::optional<std::string>("neu"));
        // A replaced key leaves one item, not two, while the other service's key stays as it was.
        QCOMPARE(items_for(SERVICE).size(), 1);
        QCOMPARE(store.read_key(OTHER_SERVICE), std::optional<std::string>("anderer"));
    }

    void aForgottenKeyIsGone() {
        const SecretStore store;
        store.store_key(SERVICE, "weg");
        // The result is the number of keys removed: 1 here, 0 for the repeat below.
        QCOMPARE(store.forget_key(SERVICE), 1);
        QCOMPARE(store.read_key(SERVICE), std::nullopt);
        QCOMPARE(items_for(SERVICE).size(), 0);
        QCOMPARE(store.forget_key(SERVICE), 0);
    }

    void withoutASecretServiceEveryCallSaysSo() {
        // The bus itself is connected; only the service name has no owner.
        const SecretStore none(QDBusConnection::sessionBus(), u"org.example.KeinSchluesselbund"_s);
        QVERIFY(!none.available());
        // An exception, not nullopt, lets callers tell a missing keyring from a missing key.
        QVERIFY_THROWS_EXCEPTION(SecretStore::Unavailable, none.read_key(SERVICE));
        QVERIFY_THROWS_EXCEPTION(SecretStore::Unavailable, none.store_key(SERVICE, "k"));
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "test_secret_store.moc"
