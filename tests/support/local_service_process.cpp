/*
 * Runs the service executable and learns its address and key from the first line it prints, which
 * client() then relies on. Later reads consume the same standard output, so a line taken by one
 * method is gone for the other.
 */
#include "local_service_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

LocalServiceProcess::LocalServiceProcess(const QString& data_dir, const QStringList& options) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port; the start line tells which.
    process.start(QString::fromUtf8(KORVELO_LOCAL_SERVICE),
                  QStringList{u"--port"_s, u"0"_s, u"--data"_s, data_dir} + options);
    const QDeadlineTimer deadline(10'000);
    // Stops at a full line, at the deadline or when the process ends; the pattern below, which
    // needs the newline, rejects an empty or partial line.
    while (!process.canReadLine() && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning)
        process.waitForReadyRead(int(deadline.remainingTime()));
    const QString line = QString::fromUtf8(process.readLine());
    static const QRegularExpression start_line(
        uR"(^Korvelo-Dienst \(lokal\): (http://127\.0\.0\.1:\d+/api)  API-Key: (\S+)\n$)"_s);
    const auto match = start_line.match(line);
    if (!match.hasMatch())
        throw std::runtime_error("unexpected start line: " + line.toStdString());
    api_base = match.captured(1).toStdString();
    key = match.captured(2).toStdString();
}

LocalServiceProcess::~LocalServiceProcess() {
    process.terminate();
    // A process still running after this wait is killed by QProcess's destructor.
    process.waitForFinished(5000);
}

QString LocalServiceProcess::printed_config() {
    QByteArray output = process.readAll();
    // The five seconds apply to each wait; on a timeout, what has arrived so far is returned.
    while (!output.endsWith("}\n") && process.waitForReadyRead(5000))
        output += process.readAll();
    return QString::fromUtf8(output);
}

QStringList LocalServiceProcess::logged_requests() {
    // Each line is written before its reply is sent: what the client has received is there.
    while (process.waitForReadyRead(0) || process.canReadLine()) {
        while (process.canReadLine())
            logged << QString::fromUtf8(process.readLine()).trimmed();
    }
    // The list accumulates, so each call returns the earlier requests too.
    return logged;
}
