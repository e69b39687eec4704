#pragma once

#include "service/korvelo_client.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

// The local Korvelo service as a real process on a free port of 127.0.0.1, with its data in
// data_dir; stopped with SIGTERM when the object goes. Throws when it does not start.
class LocalServiceProcess {
public:
    explicit LocalServiceProcess(const QString& data_dir, const QStringList& options = {});
    ~LocalServiceProcess();
    LocalServiceProcess(const LocalServiceProcess&) = delete;
    LocalServiceProcess& operator=(const LocalServiceProcess&) = delete;

    KorveloClient client() const { return KorveloClient(api_base, key); }
    // What --print-config wrote after the start line.
    QString printed_config();
    // The requests to the API that the service has answered or is answering, as "GET /api/...",
    // in order, where it was started with --log-requests.
    QStringList logged_requests();

    QProcess process;
    std::string api_base;
    std::string key;

private:
    QStringList logged;
};
