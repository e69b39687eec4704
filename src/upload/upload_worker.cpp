#include "upload_worker.h"

#include "service/korvelo_client.h"
#include "upload/clipboard_image.h"
#include "upload/webp_converter.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

UploadWorker::UploadWorker(std::shared_ptr<const KorveloClient> client, QString source_file,
                           Json folder_id, ConversionSettings settings)
    : client(std::move(client))
    , source_file(std::move(source_file))
    , folder_id(std::move(folder_id))
    , settings(settings) {
    qRegisterMetaType<UploadReceipt>();
}

void UploadWorker::cancel() {
    stop.request_stop();
}

void UploadWorker::run() {
    std::string webp_path;
    UploadReceipt receipt;
    std::optional<QString> failure;
    try {
        Q_EMIT log(u"Bild wird vorbereitet: "_s + source_file);
        webp_path = convert_to_webp(QFile::encodeName(source_file).toStdString(), settings.max_size,
                                    settings.quality, stop.get_token());
        Q_EMIT log(u"WebP erstellt: "_s + QFile::decodeName(QByteArray::fromStdString(webp_path)));
        Q_EMIT log(u"Upload zu Korvelo läuft..."_s);
        receipt = client->upload_webp(webp_path, QFileInfo(source_file).fileName().toStdString(),
                                      folder_id, stop.get_token());
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The WebP has served its purpose once the service has answered, whatever it said.
    if (!webp_path.empty())
        remove_upload_dir(webp_path);
    release_clipboard_image(source_file);
    if (failure)
        Q_EMIT error(*failure);
    else
        Q_EMIT success(receipt);
}
