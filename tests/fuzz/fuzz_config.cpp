// config.json's bytes as a start reads them: the object they hold, completed with the missing keys
// as the start writes it back, then the settings the program runs with. Nothing here touches a
// file. A file that is refused must be refused with a German message (std::runtime_error); what is
// accepted must be safe to send and must read back as itself once written.
#include "config/config.h"
#include "fuzz_check.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString file = u"/home/anna/.config/korvelo_gui/config.json"_s;
    Json config;
    try {
        config = config_from_bytes(QByteArrayView(data, qsizetype(size)), file);
    } catch (const std::runtime_error&) {
        return 0;
    }
    require(config.is_object(), "configuration is an object");

    add_missing_keys(config);
    require(!add_missing_keys(config), "completed configuration lacks no key");
    // What the start writes back is read again at the next start.
    const std::string written = config.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
    try {
        require(config_from_bytes(QByteArrayView(written), file) == config,
                "written configuration reads back as itself");
    } catch (const std::runtime_error&) {
        require(false, "written configuration is read again");
    }

    try {
        const Config parsed = parse_config(config, file);
        const QString base = QString::fromStdString(parsed.api_base);
        require(base.startsWith(u"http://"_s, Qt::CaseInsensitive) ||
                    base.startsWith(u"https://"_s, Qt::CaseInsensitive),
                "api_base is http or https");
        require(!has_control_character(base) &&
                    !has_control_character(QString::fromStdString(parsed.api_key)),
                "no control character reaches a request");
        const ConversionSettings conversion = parsed.conversion;
        require(conversion.max_size >= helper::MIN_MAX_SIZE &&
                    conversion.max_size <= helper::MAX_MAX_SIZE &&
                    conversion.quality >= helper::MIN_QUALITY &&
                    conversion.quality <= helper::MAX_QUALITY,
                "conversion settings within the helper's ranges");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
