#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

// The API key in the desktop's keyring: the Secret Service (org.freedesktop.secrets) on the
// session bus, which GNOME, KDE and most other desktops run. One item per service, labelled
// "Korvelo Linux Client", whose attributes name the program and the service's api_base, so that a
// key is only ever read for the service it was stored for. Every call blocks on the bus for up to
// a few seconds: make it off the window's thread. One store may be used from several threads.
class SecretStore {
public:
    // What a call throws where no Secret Service answers, or it refuses, or its keyring is locked
    // and would first have to be unlocked in a prompt. Its message is German.
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr char LABEL[] = "Korvelo Linux Client";

    // service: the bus name of the Secret Service; tests name one that nobody owns.
    explicit SecretStore(QDBusConnection bus = QDBusConnection::sessionBus(),
                         QString service = QStringLiteral("org.freedesktop.secrets"));

    // Whether a keyring takes new items without asking the user: a Secret Service answers and
    // its default collection is unlocked.
    bool available() const;
    // The key stored for api_base; none where there is none.
    std::optional<std::string> read_key(const std::string& api_base) const;
    // Stores key for api_base in the default collection, in place of one stored before.
    void store_key(const std::string& api_base, const std::string& key) const;
    // Removes what is stored for api_base; how many items that were.
    int forget_key(const std::string& api_base) const;

private:
    QDBusConnection bus;
    QString service;
};
