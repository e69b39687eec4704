/*
 * Each public call fills a Request, has request() run it through libcurl and turns the JSON that
 * comes back into a typed value or an exception. request() builds the address, sets up the
 * transfer, gathers the body in a ReplyBody and hands it to read_reply, which parses it and
 * reports a JSON object that refuses the request as Refusal. account() and upload_webp() catch
 * Refusal and rethrow it as KeyRefused where it concerns the key. The calls are const, construct a
 * TransferHandle for each request and share only the base address, the key and the timeouts set in
 * the constructor.
 */
#include "korvelo_client.h"

#include "service/transfer_handle.h"
#include "service/transfer_rules.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype PREVIEW_CHARACTERS = 500;
// 2096 bytes. Even text of nothing but four-byte characters yields 524 of them, so a character
// split by the cut lies beyond the 500 that are shown.
constexpr qsizetype PREVIEW_BYTES = 4 * PREVIEW_CHARACTERS + 96;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeCleanup {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Slist = std::unique_ptr<curl_slist, SlistCleanup>;
using Mime = std::unique_ptr<curl_mime, MimeCleanup>;
using File = std::unique_ptr<std::FILE, FileClose>;

// A string id goes out without quotes and 7 as "7", but the float 7.0 as "7.0", because
// display_text keeps the fraction.
std::string id_text(const Json& folder_id) {
    return display_text(folder_id).toStdString();
}

// limit 50 and offset 0 give "?limit=50&offset=0"; no fields give an empty text, so the address
// then has no "?". Names and values are percent-encoded, so that "&" or "=" inside a value cannot
// start another field.
std::string query_string(const Fields& query) {
    std::string text;
    for (const auto& [name, value] : query) {
        text += text.empty() ? '?' : '&';
        text += QByteArray::fromStdString(name).toPercentEncoding().toStdString();
        text += '=';
        text += QByteArray::fromStdString(value).toPercentEncoding().toStdString();
    }
    return text;
}

// The error number comes in as an argument, so errno is read before building the message can
// change it.
[[noreturn]] void fail_open(const std::string& path, int error) {
    throw std::runtime_error("Datei konnte nicht geöffnet werden: " + path +
                             "\nFehler: " + std::strerror(error));
}

// Sets size only on success. The caller owns the returned file and must keep it open until the
// transfer has ended.
File open_upload(const std::string& path, curl_off_t& size) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        fail_open(path, errno);
    // Asks the open file, not the path, so the size belongs to the file that will be read even if
    // the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0)
        fail_open(path, errno);
    // fopen can open a directory for reading and only the later reads fail, so it is turned away
    // here with the message for EISDIR.
    if (S_ISDIR(info.st_mode))
        fail_open(path, EISDIR);
    size = info.st_size;
    return file;
}

// Zero means the end of the data to libcurl, so a read error must not come back as zero. After a
// partial read with an error the bytes still go out; the error flag stays set, and the next call,
// reading nothing, aborts.
std::size_t read_file(char* buffer, std::size_t size, std::size_t count, void* stream) {
    auto* file = static_cast<std::FILE*>(stream);
    const std::size_t read = std::fread(buffer, 1, size * count, file);
    return read == 0 && std::ferror(file) ? CURL_READFUNC_ABORT : read;
}

// libcurl calls this to rewind the file when it has to send the body again, for instance after a
// redirect or on a fresh connection.
int seek_file(void* stream, curl_off_t offset, int origin) {
    return ::fseeko(static_cast<std::FILE*>(stream), offset, origin) == 0 ? CURL_SEEKFUNC_OK
                                                                          : CURL_SEEKFUNC_FAIL;
}

// The bytes of the upload sent so far. A caller's stop ends the transfer in TransferHandle.
int report_progress(void* data, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
    const auto& progress = *static_cast<const KorveloClient::Progress*>(data);
    // The total is 0 while there is no upload size to report, so the callback can divide by it.
    if (total > 0)
        progress(sent, total);
    // Anything but 0 could make libcurl abort the transfer.
    return 0;
}

// Target of append_body for one transfer. The handle is borrowed, only to ask for the declared
// length; too_large tells request() that the write error was raised here and not by libcurl.
struct ReplyBody {
    CURL* handle = nullptr;
    std::string bytes;
    bool too_large = false;
};

// libcurl hands over the body already decoded, so a small compressed reply that inflates without
// end is stopped here too.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<ReplyBody*>(target);
    const std::size_t length = size * count;
    // Room for the declared length at once: growing step by step would hold the old and the new
    // buffer together, half as much again as the body at its largest.
    curl_off_t declared = -1;
    // Only tried while nothing is stored. An unknown length is reported as -1 and reserves
    // nothing, and the cap keeps a huge declared length from reserving more than a reply may hold.
    if (body->bytes.empty() &&
        curl_easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) ==
            CURLE_OK &&
        declared > 0)
        body->bytes.reserve(std::min(std::size_t(declared), KorveloClient::MAX_REPLY_BYTES));
    // Compares with the room left instead of adding, which cannot wrap because the stored size
    // never exceeds the maximum. With 10 bytes left, a block of 10 is kept and one of 11 ends the
    // transfer.
    if (length > KorveloClient::MAX_REPLY_BYTES - body->bytes.size()) {
        body->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    body->bytes.append(data, length);
    return length;
}

std::string charset_of(std::string_view content_type) {
    const QString type = QString::fromUtf8(content_type.data(), qsizetype(content_type.size()));
    const auto parameters = type.split(u';');
    // Starts at 1 because part 0 is the media type: text/html; charset="utf-8" yields utf-8.
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QString parameter = parameters[i].trimmed();
        if (!parameter.startsWith(u"charset="_s, Qt::CaseInsensitive))
            continue;
        QString name = parameter.mid(8).trimmed();
        // The length check keeps a single quote character from counting as both the opening and
        // the closing one.
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
            name = name.mid(1, name.size() - 2);
        return name.toStdString();
    }
    // An empty name makes body_preview fall back to UTF-8.
    return {};
}

[[noreturn]] void fail_unreadable(long status, const std::string& fault) {
    throw std::runtime_error("Die Antwort des Servers konnte nicht gelesen werden.\nHTTP-Code: " +
                             std::to_string(status) + "\nFehler: " + fault);
}

[[noreturn]] void fail_too_large(long status) {
    // Shifting right by 20 bits turns bytes into MiB.
    throw std::runtime_error("Die Antwort des Servers ist zu groß (mehr als " +
                             std::to_string(KorveloClient::MAX_REPLY_BYTES >> 20) +
                             " MiB).\nHTTP-Code: " + std::to_string(status));
}

// Only a boolean false counts. A missing, null or 0 "success" passes here and is caught by
// require_success in the calls that insist on it.
bool says_failure(const Json& reply) {
    if (!reply.is_object())
        return false;
    const auto success = reply.find("success");
    return success != reply.end() && success->is_boolean() && !success->get<bool>();
}

// The service's own refusal of a request, by its status or its "success".
class Refusal : public std::runtime_error {
public:
    // what() carries the whole reply as indented JSON, service_text only the service's own words,
    // which may be empty. Code that does not know this class still catches it as a runtime_error.
    Refusal(const std::string& message, long status, std::string service_text)
        : std::runtime_error(message)
        , status(status)
        , service_text(std::move(service_text)) {}
    const long status;
    const std::string service_text;
};

// What the service says of its refusal in words: its "error" text, else its "message" text.
std::string refusal_words(const Json& reply) {
    for (const char* name : {"error", "message"}) {
        const Json words = member(reply, name);
        // An "error" that is empty or no string does not end the search: {"error": "", "message":
        // "Limit"} gives "Limit".
        if (words.is_string() && !words.get<std::string>().empty())
            return words.get<std::string>();
    }
    return {};
}

} // namespace

Json read_reply(long status, std::string body, std::string_view content_type) {
    Json reply;
    try {
        // Parsing comes before the look at the status, so an HTML error page with status 502 ends
        // in the first catch below, which shows the code and the start of the page. An empty body
        // ends there too and is shown as "(leer)".
        reply = parse_json(body);
    } catch (const Json::parse_error&) {
        throw std::runtime_error(
            "Keine JSON-Antwort erhalten.\nHTTP-Code: " + std::to_string(status) + "\nAntwort:\n" +
            body_preview(body, content_type));
    } catch (const std::runtime_error& fault) {
        // Reached when the text breaks one of parse_json's limits; the message then names the
        // limit and leaves the body out.
        fail_unreadable(status, fault.what());
    }
    // Up to 16 MiB that the tree now holds again; the memory goes before a message is made.
    std::string().swap(body);
    // A "success" of false is the service's own refusal, whatever the status says.
    if (status >= 400 || says_failure(reply))
        throw Refusal(pretty_json(reply), status, refusal_words(reply));
    return reply;
}

// Stricter than says_failure: {"success": 1} passes, while {} and a "success" of null, 0 or ""
// fail. The failure is a plain runtime_error, not a Refusal, so upload_webp does not take it for a
// refused key.
Json require_success(Json reply) {
    if (is_empty(member(reply, "success")))
        throw std::runtime_error(pretty_json(reply));
    return reply;
}

// Exactly one slash joins the two parts, however many either brings: "base//" and "/images.php"
// give "base/images.php".
std::string endpoint_url(std::string_view api_base, std::string_view endpoint) {
    while (api_base.ends_with('/'))
        api_base.remove_suffix(1);
    while (endpoint.starts_with('/'))
        endpoint.remove_prefix(1);
    return std::string(api_base) + '/' + std::string(endpoint);
}

const char* redirect_protocols(std::string_view url) {
    constexpr std::string_view secure = "https://";
    // The size is checked first because std::equal reads as many characters of url as secure has.
    const bool https = url.size() >= secure.size() &&
                       std::equal(secure.begin(), secure.end(), url.begin(), [](char a, char b) {
                           return a == std::tolower(static_cast<unsigned char>(b));
                       });
    return https ? "https" : "http,https";
}

std::string body_preview(std::string_view body, std::string_view content_type) {
    if (body.empty())
        return "(leer)";
    const std::string charset = charset_of(content_type);
    QStringDecoder decoder(charset.c_str());
    // A missing charset, or one Qt has no decoder for, is read as UTF-8, so a preview is made in
    // either case.
    if (charset.empty() || !decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    // The character sets in use take at most four bytes a character, so this yields the 500
    // characters wherever the body has them; the rest is never decoded.
    body = body.substr(0, PREVIEW_BYTES);
    const QString text = decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));

    // Characters, not UTF-16 units: a character outside the BMP counts once.
    qsizetype end = 0;
    for (qsizetype characters = 0; characters < PREVIEW_CHARACTERS && end < text.size();
         ++characters) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        // A surrogate pair moves end by two units but counts as one character: 500 emoji outside
        // the BMP end at unit 1000. A lone surrogate counts as one character.
        end += pair ? 2 : 1;
    }
    return text.first(end).toStdString();
}

struct KorveloClient::Request {
    Request(const char* method, const char* endpoint) : method(method), endpoint(endpoint) {}

    const char* method;
    const char* endpoint;
    Fields query;
    // A multipart form: its text fields in order, then the file part "image" when file is set.
    Fields form_fields;
    // Borrowed; the caller keeps it open and closes it. Without it request() sends no form at all,
    // form_fields included, and applies the total time limit.
    std::FILE* file = nullptr;
    curl_off_t file_size = 0;
    std::string file_name;
    // Sent as application/json when set.
    std::string json_body;
    std::stop_token stop;
    KorveloClient::Progress progress;
};

KorveloClient::KorveloClient(std::string_view api_base, std::string_view api_key)
    : KorveloClient(api_base, api_key, Timeouts{}) {}

// The key is trimmed because a line feed or blank left over at its end would otherwise go into the
// Authorization header as it stands.
KorveloClient::KorveloClient(std::string_view api_base, std::string_view api_key, Timeouts timeouts)
    : api_base_(api_base)
    , api_key_(QString::fromUtf8(api_key.data(), qsizetype(api_key.size())).trimmed().toStdString())
    , timeouts_(timeouts) {
    while (api_base_.ends_with('/'))
        api_base_.pop_back();
}

Account KorveloClient::account(std::stop_token stop) const {
    Request account("GET", "account.php");
    account.stop = std::move(stop);
    try {
        return Account::from_reply(request(account));
    } catch (const Refusal& refusal) {
        // The account call asks for nothing but the key's own account: its refusal is the key's.
        if (refusal.status == 401 || refusal.status == 403 || refusal.status < 400)
            throw KeyRefused(refusal.what(), refusal.service_text);
        throw;
    }
}

std::vector<Folder> KorveloClient::folders(std::stop_token stop) const {
    Request folders("GET", "folders.php");
    folders.stop = std::move(stop);
    return Folder::list_from_reply(request(folders));
}

ImagePage KorveloClient::images(const Json& folder_id, int limit, int offset,
                                std::stop_token stop) const {
    Request images("GET", "images.php");
    images.stop = std::move(stop);
    images.query = {{"limit", std::to_string(limit)}, {"offset", std::to_string(offset)}};
    // A null id leaves the filter out of the query instead of sending the text "None", which
    // display_text makes of null.
    if (!folder_id.is_null())
        images.query.emplace_back("folder_id", id_text(folder_id));
    // A negative limit becomes 0 here, since converting -1 to std::size_t would give the largest
    // possible count. The query above still carries the limit as given.
    return ImagePage::from_reply(request(images), std::size_t(std::max(limit, 0)));
}

UploadReceipt KorveloClient::upload_webp(const std::string& file_path,
                                         const std::string& original_name, const Json& folder_id,
                                         std::stop_token stop, const Progress& progress) const {
    Request upload("POST", "upload.php");
    upload.stop = std::move(stop);
    upload.progress = progress;
    if (!folder_id.is_null())
        upload.form_fields.emplace_back("folder_id", id_text(folder_id));
    // Opened before any network work, so an unreadable file fails at once. This local owns the
    // file and outlives the request, which only borrows the pointer.
    const File file = open_upload(file_path, upload.file_size);
    upload.file = file.get();
    upload.file_name = original_name;
    try {
        return UploadReceipt::from_reply(require_success(request(upload)));
    } catch (const Refusal& refusal) {
        // 401 and 403 refuse the key, whatever the file: the next upload would fare no better.
        if (refusal.status == 401 || refusal.status == 403)
            throw KeyRefused(refusal.what(), refusal.service_text);
        throw;
    }
}

void KorveloClient::delete_image(long long image_id, std::stop_token stop) const {
    Request deletion("DELETE", "delete.php");
    deletion.stop = std::move(stop);
    // Id 12 becomes {"image_id":12}.
    deletion.json_body = Json{{"image_id", image_id}}.dump();
    require_success(request(deletion));
}

// Runs one transfer to its end and returns the parsed reply. libcurl keeps pointers to the error
// buffer, the body, the headers, the form and parts of the Request, so all of them must stay alive
// and in place until perform() has returned.
Json KorveloClient::request(const Request& request) const {
    const TransferHandle handle(TransferHandle::Kind::Service);
    CURL* curl = handle.get();

    const std::string url = endpoint_url(api_base_, request.endpoint) + query_string(request.query);
    char error[CURL_ERROR_SIZE] = {};
    ReplyBody body{.handle = curl, .bytes = {}, .too_large = false};

    check_transfer(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error));
    check_transfer(set_transfer_rules(curl, url));
    // GET and POST follow from what is sent; naming them would also force them onto redirects.
    if (std::string_view(request.method) == "DELETE")
        check_transfer(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method));
    check_transfer(
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts_.connect.count())));
    // A stall, not the whole transfer, is limited: a slow upload that keeps moving goes on.
    check_transfer(set_stall_limit(curl, timeouts_.stall));
    // How long a file takes depends on its size, so an upload has only the connect and stall
    // limits.
    if (request.file == nullptr)
        check_transfer(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeouts_.total.count())));
    check_transfer(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body));
    check_transfer(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body));
    if (request.progress) {
        check_transfer(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, report_progress));
        check_transfer(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.progress));
        // libcurl leaves the progress callback uncalled unless this option is switched off.
        check_transfer(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));
    }

    // libcurl sends a header as written, so a blank key goes out as "Bearer " and nothing more.
    const std::string authorization = "Authorization: Bearer " + api_key_;
    // curl_slist_append copies the text and, on a list that has entries, returns the same head. So
    // headers stays the owner and the later results serve only as a sign of success.
    Slist headers(curl_slist_append(nullptr, authorization.c_str()));
    // No "100-continue" round trip before a form is sent.
    curl_slist* last = headers ? curl_slist_append(headers.get(), "Expect:") : nullptr;
    if (last != nullptr && !request.json_body.empty())
        last = curl_slist_append(headers.get(), "Content-Type: application/json");
    // One check covers all the appends: a failed one leaves last null and the ones after it are
    // skipped. The entries made so far are freed by headers.
    if (last == nullptr)
        fail_transfer(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    check_transfer(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));

    if (!request.json_body.empty()) {
        check_transfer(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                        curl_off_t(request.json_body.size())));
        // libcurl does not copy this text; it stays in the caller's Request. The option alone
        // would make the request a POST, which the custom method set above turns into DELETE.
        check_transfer(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body.c_str()));
    }

    // Declared outside the block so that the form still exists while perform() sends it.
    Mime form;
    if (request.file != nullptr) {
        form.reset(curl_mime_init(curl));
        if (!form)
            fail_transfer(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        for (const auto& [name, value] : request.form_fields) {
            curl_mimepart* field = curl_mime_addpart(form.get());
            check_transfer(curl_mime_name(field, name.c_str()));
            // The explicit size lets a value hold zero bytes, and libcurl takes its own copy.
            check_transfer(curl_mime_data(field, value.c_str(), value.size()));
        }
        curl_mimepart* image = curl_mime_addpart(form.get());
        check_transfer(curl_mime_name(image, "image"));
        check_transfer(curl_mime_filename(image, request.file_name.c_str()));
        check_transfer(curl_mime_type(image, "image/webp"));
        // The file is read piece by piece while it is sent, never loaded whole. The null is the
        // place for a free callback: upload_webp closes the file itself.
        check_transfer(curl_mime_data_cb(image, request.file_size, read_file, seek_file, nullptr,
                                         request.file));
        check_transfer(curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get()));
    }

    const CURLcode result = handle.perform(request.stop);
    long status = 0;
    check_transfer(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status));
    // Checked before the result, because stopping in append_body also makes the transfer fail and
    // would otherwise show as a general write error.
    if (body.too_large)
        fail_too_large(status);
    // libcurl does not fill the error buffer for every failure; an empty one is replaced by the
    // general text for the code.
    if (result != CURLE_OK)
        fail_transfer(result, error[0] != '\0' ? error : curl_easy_strerror(result));

    // The text belongs to the handle and stays null when the reply names no type. The handle lives
    // until read_reply is done with it.
    char* content_type = nullptr;
    check_transfer(curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type));
    return read_reply(status, std::move(body.bytes), content_type ? content_type : "");
}
