// A reply of the service as the client reads it and as each request then takes it: account,
// folders, a page of images, an upload and a deletion. An input whose first line is a status and a
// Content-Type ("404 text/html; charset=latin1") gives them; the rest is the body. Without a line
// feed the whole input is the body of a 200 without a type.
//
// Failures must be std::runtime_error, whose German message the window shows: any other exception
// would show the JSON library's English and ends the run here. Messages stay within what a box and
// a log line can take, however large the reply.
#include "fuzz_check.h"
#include "service/account.h"
#include "service/folder.h"
#include "service/image_page.h"
#include "service/json_util.h"
#include "service/korvelo_client.h"
#include "service/upload_receipt.h"

#include <QList>
#include <QString>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace {

// A reply cut at pretty_json's limit, with the lines around it; or a preview of 500 characters.
constexpr std::size_t MAX_MESSAGE_BYTES = PRETTY_JSON_LIMIT + 1024;

struct Reply {
    long status = 200;
    std::string_view content_type;
    std::string_view body;
};

Reply split(std::string_view input) {
    Reply reply;
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos) {
        reply.body = input;
        return reply;
    }
    std::string_view head = input.substr(0, end);
    reply.body = input.substr(end + 1);
    std::size_t digits = 0;
    while (digits < head.size() && digits < 3 && head[digits] >= '0' && head[digits] <= '9')
        ++digits;
    if (digits > 0)
        std::from_chars(head.data(), head.data() + digits, reply.status);
    head.remove_prefix(digits);
    if (head.starts_with(' '))
        head.remove_prefix(1);
    reply.content_type = head;
    return reply;
}

template <typename Read> void read_or_fail(Read read) {
    try {
        read();
    } catch (const std::runtime_error& failure) {
        require(std::strlen(failure.what()) <= MAX_MESSAGE_BYTES, "message within its limit");
    }
}

// What labels and list items show of a value.
void show(const Json& value) {
    require(shortened(display_text(value), DISPLAY_LIMIT).size() <= DISPLAY_LIMIT,
            "shown value within DISPLAY_LIMIT");
}

void show(const ImageRecord& image) {
    show(image.id);
    show(image.size_bytes);
    show(image.folder_id);
    (void)image.name(u"Bild"_s);
    const QString link = image.web_link();
    require(link.isEmpty() || link.startsWith(u"http://"_s, Qt::CaseInsensitive) ||
                link.startsWith(u"https://"_s, Qt::CaseInsensitive),
            "web link is http or https");
    read_or_fail([&] { (void)image.numeric_id(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Reply input = split(std::string_view(reinterpret_cast<const char*>(data), size));

    const std::string preview = body_preview(input.body, input.content_type);
    require(QString::fromStdString(preview).toUcs4().size() <= 500,
            "preview of at most 500 characters");

    Json reply;
    try {
        reply = read_reply(input.status, std::string(input.body), input.content_type);
    } catch (const std::runtime_error& failure) {
        require(std::strlen(failure.what()) <= MAX_MESSAGE_BYTES, "message within its limit");
        return 0;
    }
    require(pretty_json(reply).size() <= MAX_MESSAGE_BYTES, "pretty JSON within its limit");

    read_or_fail([&] {
        const Account account = Account::from_reply(reply);
        for (const Json* value : {&account.username, &account.key_name, &account.images,
                                  &account.folders, &account.storage_mb})
            show(*value);
    });
    read_or_fail([&] {
        for (const Folder& folder : Folder::list_from_reply(reply)) {
            show(folder.id);
            show(folder.name);
            show(folder.image_count);
        }
    });
    read_or_fail([&] {
        const ImagePage page = ImagePage::from_reply(reply);
        for (const ImageRecord& image : page.images)
            show(image);
        show(page.count);
    });
    read_or_fail([&] {
        const UploadReceipt receipt = UploadReceipt::from_reply(require_success(reply));
        require(receipt.problem.size() <= MAX_MESSAGE_BYTES, "upload problem within its limit");
        show(receipt.image);
    });
    read_or_fail([&] { (void)require_success(reply); });
    return 0;
}
