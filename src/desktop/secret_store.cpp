/*
 * Keeps API keys in the Secret Service by a sequence of blocking D-Bus calls. Each public method
 * makes a short-lived Caller, which turns every answer that is not a proper reply into
 * Unavailable; available() catches that, the other methods pass it on. Reading and storing also
 * open a session, which a guard object closes when the method is left, by an exception too. Items
 * are found again by the attributes from attributes_of(), so a change there leaves the keys stored
 * before out of reach.
 */
#include "secret_store.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QVariant>

using namespace Qt::Literals::StringLiterals;

namespace secret_store_detail {

// A secret as the Secret Service passes it: (oayays). With the "plain" algorithm the value is the
// key's bytes; the session bus is the user's own.
struct Secret {
    QDBusObjectPath session;
    // Stays empty here: the "plain" algorithm has no parameters.
    QByteArray parameters;
    QByteArray value;
    QString content_type;
};

// The order of the fields is the wire format (oayays); this operator and the one that reads must
// both keep it.
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.content_type;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.content_type;
    argument.endStructure();
    return argument;
}

} // namespace secret_store_detail

using secret_store_detail::Secret;
using Attributes = QMap<QString, QString>;
Q_DECLARE_METATYPE(secret_store_detail::Secret)

namespace {

const QString SERVICE_PATH = u"/org/freedesktop/secrets"_s;
const QString SERVICE_INTERFACE = u"org.freedesktop.Secret.Service"_s;
const QString COLLECTION_INTERFACE = u"org.freedesktop.Secret.Collection"_s;
const QString ITEM_INTERFACE = u"org.freedesktop.Secret.Item"_s;
const QString SESSION_INTERFACE = u"org.freedesktop.Secret.Session"_s;
// A keyring that is started on demand answers well within this; one that does not is none.
constexpr int CALL_TIMEOUT_MS = 5000;
// A D-Bus object path cannot be empty, so the service says "/" for no collection and no prompt.
const QString NO_PATH = u"/"_s;

// Qt can only pass these types over the bus once they are registered, so the constructor calls
// this before any method can run. The static is initialised once, even with stores made on several
// threads.
void register_types() {
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    (void)registered;
}

// The service finds items that carry all of these attributes, so another api_base never matches.
Attributes attributes_of(const std::string& api_base) {
    return {{u"application"_s, u"korvelo_gui"_s},
            {u"api_base"_s, QString::fromStdString(api_base)}};
}

// Compound values such as the secret's structure arrive as a QDBusArgument still to be unpacked,
// while simple ones such as an object path already have their type. Both forms are read here.
template <class T> T argument_as(const QVariant& value) {
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

} // namespace

SecretStore::SecretStore(QDBusConnection bus, QString service)
    : bus(std::move(bus))
    , service(std::move(service)) {
    register_types();
}

namespace {

// Holds references only: it must not outlive the store whose method made it.
struct Caller {
    const QDBusConnection& bus;
    const QString& service;

    // Waits up to CALL_TIMEOUT_MS for this one call; a method that makes several can take several
    // times as long. An error reply and a timeout both throw, so callers only check the number of
    // values in a reply.
    QList<QVariant> operator()(const QString& path, const QString& interface, const QString& method,
                               const QList<QVariant>& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = bus.call(message, QDBus::Block, CALL_TIMEOUT_MS);
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw SecretStore::Unavailable(
                (u"Der Schlüsselbund der Sitzung antwortet nicht (%1)."_s.arg(reply.errorName()))
                    .toStdString());
        return reply.arguments();
    }

    // A session of the "plain" algorithm, closed when it goes.
    struct Session {
        const Caller& call;
        QDBusObjectPath path;
        // Runs while an Unavailable may already be on its way out; an exception that left the
        // destructor would end the program.
        ~Session() {
            try {
                call(path.path(), SESSION_INTERFACE, u"Close"_s);
            } catch (const SecretStore::Unavailable&) {
                // The service closes it when the connection goes.
            }
        }
    };

    // The answer holds the algorithm's output, unused with "plain", and then the session's path,
    // hence index 1.
    QDBusObjectPath open_session() const {
        const QList<QVariant> reply =
            (*this)(SERVICE_PATH, SERVICE_INTERFACE, u"OpenSession"_s,
                    {u"plain"_s, QVariant::fromValue(QDBusVariant(QString()))});
        if (reply.size() < 2)
            throw SecretStore::Unavailable(
                "Der Schlüsselbund der Sitzung antwortet unverständlich.");
        return argument_as<QDBusObjectPath>(reply[1]);
    }

    // The items stored for api_base: those unlocked, then those locked.
    std::pair<QList<QDBusObjectPath>, QList<QDBusObjectPath>>
    search(const std::string& api_base) const {
        const QList<QVariant> reply = (*this)(SERVICE_PATH, SERVICE_INTERFACE, u"SearchItems"_s,
                                              {QVariant::fromValue(attributes_of(api_base))});
        if (reply.size() < 2)
            throw SecretStore::Unavailable(
                "Der Schlüsselbund der Sitzung antwortet unverständlich.");
        return {argument_as<QList<QDBusObjectPath>>(reply[0]),
                argument_as<QList<QDBusObjectPath>>(reply[1])};
    }

    QDBusObjectPath default_collection() const {
        const QList<QVariant> reply =
            (*this)(SERVICE_PATH, SERVICE_INTERFACE, u"ReadAlias"_s, {u"default"_s});
        // A reply without a value is treated like an alias that points nowhere.
        return reply.isEmpty() ? QDBusObjectPath(NO_PATH) : argument_as<QDBusObjectPath>(reply[0]);
    }

    bool locked(const QDBusObjectPath& object, const QString& interface) const {
        const QList<QVariant> reply = (*this)(object.path(), u"org.freedesktop.DBus.Properties"_s,
                                              u"Get"_s, {interface, u"Locked"_s});
        // Without a value the object counts as locked, so that available() says no and store_key()
        // refuses. Otherwise the property comes wrapped in a variant.
        return reply.isEmpty() || argument_as<QDBusVariant>(reply[0]).variant().toBool();
    }
};

} // namespace

bool SecretStore::available() const {
    const Caller call{bus, service};
    try {
        const QDBusObjectPath collection = call.default_collection();
        return collection.path() != NO_PATH && !call.locked(collection, COLLECTION_INTERFACE);
    } catch (const Unavailable&) {
        return false;
    }
}

std::optional<std::string> SecretStore::read_key(const std::string& api_base) const {
    const Caller call{bus, service};
    const auto [unlocked, locked] = call.search(api_base);
    // Tells a key that is missing from one that cannot be read now: with no item at all the result
    // is empty, with only locked ones it throws. Locked items do not matter as soon as an unlocked
    // one is found.
    if (unlocked.isEmpty()) {
        if (!locked.isEmpty())
            throw Unavailable("Der Schlüsselbund der Sitzung ist gesperrt.");
        return std::nullopt;
    }
    // Opened only when there is something to read. It has to live until GetSecret has answered, as
    // the secret is passed within it; of several matching items the first is taken.
    const Caller::Session session{call, call.open_session()};
    const QList<QVariant> reply = call(unlocked.first().path(), ITEM_INTERFACE, u"GetSecret"_s,
                                       {QVariant::fromValue(session.path)});
    if (reply.isEmpty())
        throw Unavailable("Der Schlüsselbund der Sitzung antwortet unverständlich.");
    const Secret secret = argument_as<Secret>(reply[0]);
    return secret.value.toStdString();
}

void SecretStore::store_key(const std::string& api_base, const std::string& key) const {
    const Caller call{bus, service};
    const QDBusObjectPath collection = call.default_collection();
    // Both checks come before the session and the key: nothing secret is sent to a service that
    // could not store it without a prompt.
    if (collection.path() == NO_PATH)
        throw Unavailable("Die Sitzung hat keinen Standard-Schlüsselbund.");
    if (call.locked(collection, COLLECTION_INTERFACE))
        throw Unavailable("Der Schlüsselbund der Sitzung ist gesperrt.");
    const Caller::Session session{call, call.open_session()};
    const QVariantMap properties{
        {u"org.freedesktop.Secret.Item.Label"_s, QString::fromUtf8(LABEL)},
        {u"org.freedesktop.Secret.Item.Attributes"_s, QVariant::fromValue(attributes_of(api_base))},
    };
    // The secret must name the session that is open now, and the key goes as its plain bytes.
    const Secret secret{session.path, {}, QByteArray::fromStdString(key), u"text/plain"_s};
    // The final true asks the service to replace an item with the same attributes, so storing
    // twice for one api_base leaves one item. The reply gives the item and then a prompt's path:
    // "/" there means that the item was stored without asking.
    const QList<QVariant> reply = call(collection.path(), COLLECTION_INTERFACE, u"CreateItem"_s,
                                       {properties, QVariant::fromValue(secret), true});
    // A prompt would ask the user; the key then goes where a keyring is not.
    if (reply.size() < 2 || argument_as<QDBusObjectPath>(reply[1]).path() != NO_PATH)
        throw Unavailable("Der Schlüsselbund der Sitzung will erst entsperrt werden.");
}

int SecretStore::forget_key(const std::string& api_base) const {
    // No session is opened, since no secret passes in either direction here.
    const Caller call{bus, service};
    const auto [unlocked, locked] = call.search(api_base);
    int removed = 0;
    for (const QDBusObjectPath& item : unlocked + locked) {
        call(item.path(), ITEM_INTERFACE, u"Delete"_s);
        ++removed;
    }
    return removed;
}
