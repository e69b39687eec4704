#pragma once

#include "conversion/helper_contract.h"
#include "service/json_util.h"
#include "service/upload_receipt.h"

#include <QThread>

#include <memory>
#include <stop_token>

class KorveloClient;

// Converts one dropped file and uploads it on a thread of its own. It reports only through its
// signals (queued to the window's thread), exactly one of success and error per run.
class UploadWorker : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadWorker)

public:
    // The client is shared so that an upload still running when the window goes keeps it alive.
    UploadWorker(std::shared_ptr<const KorveloClient> client, QString source_file, Json folder_id,
                 ConversionSettings settings = {});

    // Ends a running conversion or transfer at once; the run then reports an error. Callable from
    // any thread.
    void cancel();

Q_SIGNALS:
    void success(const UploadReceipt& receipt);
    void error(const QString& message);
    void log(const QString& text);

protected:
    void run() override;

private:
    const std::shared_ptr<const KorveloClient> client;
    const QString source_file;
    const Json folder_id;
    const ConversionSettings settings;
    std::stop_source stop;
};
