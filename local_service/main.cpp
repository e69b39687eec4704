// A local stand-in for the Korvelo service: the five endpoints of its JSON interface under /api/
// and the uploaded images under /i/, for one demo account kept in a data directory. It serves
// the demo start of the client and its end-to-end tests; it listens on 127.0.0.1 only.

#include "image_store.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Goes to standard output for --help and to standard error for a wrong call. The start line
// promised at its end is printed by main() and must keep that form.
constexpr char USAGE[] =
    "Aufruf: korvelo_local_service [--port N] [--data VERZEICHNIS] [--key SCHLÜSSEL]\n"
    "                              [--print-config] [--write-config DATEI]\n"
    "                              [--upload-delay MS] [--reply-delay MS] [--log-requests]\n"
    "  --port N             Port auf 127.0.0.1 (Vorgabe 8765; 0 wählt einen freien)\n"
    "  --data VERZEICHNIS   Datenverzeichnis (Vorgabe ./korvelo_local_data)\n"
    "  --key SCHLÜSSEL      API-Key festlegen (sonst der beim ersten Start erzeugte)\n"
    "  --print-config       nach der Startzeile eine passende config.json ausgeben\n"
    "  --write-config DATEI diese config.json in DATEI schreiben\n"
    "  --upload-delay MS    jeden Upload erst nach MS Millisekunden beantworten, wie ein\n"
    "                       entfernter Dienst (für Messungen; Vorgabe 0)\n"
    "  --reply-delay MS     jede Anfrage an die API erst nach MS Millisekunden beantworten,\n"
    "                       wie ein langsamer Dienst (für Messungen; Vorgabe 0)\n"
    "  --log-requests       jede Anfrage an die API als Zeile \"METHODE ZIEL\" ausgeben, bevor\n"
    "                       sie beantwortet wird (für Tests)\n"
    "Die erste Zeile der Ausgabe nennt Adresse und API-Key:\n"
    "  Korvelo-Dienst (lokal): http://127.0.0.1:PORT/api  API-Key: SCHLÜSSEL\n";

// An empty key keeps the one in the store, and an empty write_config writes no file.
struct Options {
    int port = 8765;
    std::string data_dir = "korvelo_local_data";
    std::string key;
    bool print_config = false;
    std::string write_config;
    std::chrono::milliseconds upload_delay{0};
    std::chrono::milliseconds reply_delay{0};
    bool log_requests = false;
};

// A delay of 0 to 600,000 ms, or none.
std::optional<std::chrono::milliseconds> delay_of(std::string_view text) {
    int delay = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
    // from_chars() stops at the first character that is no digit, so "250" is accepted but "250ms"
    // is not, because its end is not the end of the text.
    if (error != std::errc{} || end != text.data() + text.size() || delay < 0 || delay > 600'000)
        return std::nullopt;
    return std::chrono::milliseconds(delay);
}

// Returns nullopt for an unknown option, a missing value or a bad value; main() then prints the
// usage and ends with status 2.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // An option that needs a value but stands last matches no branch below and ends in the
        // final else as an error.
        const bool has_value = i + 1 < argc;
        if (option == "--help") {
            std::cout << USAGE;
            // Ends the process at once, so arguments after --help are not looked at.
            std::exit(0);
        } else if (option == "--print-config") {
            options.print_config = true;
        } else if (option == "--log-requests") {
            options.log_requests = true;
        } else if (option == "--port" && has_value) {
            const std::string_view text = argv[++i];
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), options.port);
            // Port 0 passes because it asks for any free port; 65535 is the highest a TCP port can
            // be.
            if (error != std::errc{} || end != text.data() + text.size() || options.port < 0 ||
                options.port > 65535)
                return std::nullopt;
        } else if (option == "--data" && has_value) {
            options.data_dir = argv[++i];
        } else if (option == "--key" && has_value) {
            options.key = argv[++i];
            // The key is sent as "Bearer KEY" in a header and printed at the end of the start
            // line, where white space would blur where it ends.
            if (options.key.empty() || options.key.find_first_of(" \t\r\n") != std::string::npos)
                return std::nullopt;
        } else if (option == "--write-config" && has_value) {
            options.write_config = argv[++i];
        } else if ((option == "--upload-delay" || option == "--reply-delay") && has_value) {
            const auto delay = delay_of(argv[++i]);
            if (!delay)
                return std::nullopt;
            (option == "--upload-delay" ? options.upload_delay : options.reply_delay) = *delay;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// dump() throws on text that is not valid UTF-8; within an endpoint the exception handler turns
// that into a 500 reply.
void send_json(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_error(httplib::Response& response, int status, const std::string& message) {
    send_json(response, status, {{"success", false}, {"error", message}});
}

// Separates a missing parameter, which gives the fallback, from an unreadable one, which gives
// nullopt so that the caller can answer 400. "limit=" without a value counts as unreadable.
std::optional<int> int_param(const httplib::Request& request, const char* name, int fallback) {
    if (!request.has_param(name))
        return fallback;
    const std::string text = request.get_param_value(name);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Connects the HTTP server with the store. A request under /api/ first passes authorize(), then
// runs its endpoint under the mutex; a reply with an error status but no body gets one from the
// error handler, and an exception becomes a 500. The handlers keep a pointer to this object, so it
// must stay in place, and the store with it, for as long as the server listens.
class LocalService {
public:
    LocalService(ImageStore& store, httplib::Server& server, std::chrono::milliseconds upload_delay,
                 std::chrono::milliseconds reply_delay, bool log_requests)
        : store(store)
        , reply_delay(reply_delay)
        , log_requests(log_requests) {
        // httplib closes a connection after this many requests; the high number lets a client stay
        // on one connection.
        server.set_keep_alive_max_count(1'000'000);
        // Small replies go out at once instead of being held back to be joined with later data.
        server.set_tcp_nodelay(true);
        // 67,108,864 bytes; httplib refuses a larger request body.
        server.set_payload_max_length(64 * 1024 * 1024);
        // Runs before the routes are matched, so a new endpoint under /api/ is covered by the key
        // check without doing anything itself.
        server.set_pre_routing_handler(
            [this](const auto& request, auto& response) { return authorize(request, response); });
        server.Get("/api/account.php", locked(&LocalService::account));
        server.Get("/api/folders.php", locked(&LocalService::folders));
        server.Get("/api/images.php", locked(&LocalService::images));
        // The delay is spent before the store is locked, so that other requests go on meanwhile.
        server.Post("/api/upload.php", [upload = locked(&LocalService::upload),
                                        upload_delay](const auto& request, auto& response) {
            // Comes on top of the reply delay already spent in authorize(): with 1000 ms there and
            // 2000 ms here, an upload takes at least 3 s.
            std::this_thread::sleep_for(upload_delay);
            upload(request, response);
        });
        server.Delete("/api/delete.php", locked(&LocalService::remove));
        // The 32 digits match the names add_image() makes from 16 random bytes; the bracketed
        // group hands the whole file name to image_file(). The path lies outside /api/, so
        // pictures load without a key.
        server.Get(R"(/i/([0-9a-f]{32}\.webp))", locked(&LocalService::image_file));
        // Called for error statuses, including those set by send_error(), whose body must not be
        // replaced. Only replies without a body are filled in, such as an unknown path or the bare
        // 404 of image_file().
        server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
            if (!response.body.empty())
                return;
            if (request.path.starts_with("/api/"))
                send_error(response, response.status,
                           response.status == 404 ? "Unbekannter Endpunkt." : "Ungültige Anfrage.");
            else
                response.set_content("Nicht gefunden\n", "text/plain; charset=utf-8");
        });
        // The exception must be thrown again to read its message; for something not derived from
        // std::exception the text stays "unbekannt". The endpoint's lock has been released by the
        // unwinding, so later requests are not held up.
        server.set_exception_handler([](const auto&, auto& response, std::exception_ptr error) {
            std::string what = "unbekannt";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            send_error(response, 500, "Interner Fehler: " + what);
        });
    }

    // The port is known only after binding, hence a setter and not a constructor argument. It
    // takes no lock, so it must be called before the server starts to listen.
    void set_base_url(std::string url) { base_url = std::move(url); }

    // Every change is on disk once its request has ended, so after the running request nothing is
    // left to finish; the server's own stop would wait for idle kept-alive connections instead.
    [[noreturn]] void exit_when_idle() {
        // Waits for the endpoint that is running and never gives the mutex back, so no other one
        // can begin a change before the process ends.
        const std::lock_guard lock(mutex);
        std::_Exit(0);
    }

private:
    using Endpoint = void (LocalService::*)(const httplib::Request&, httplib::Response&);

    // httplib answers on several threads; the store sees one request at a time.
    httplib::Server::Handler locked(Endpoint endpoint) {
        // The lock covers the whole endpoint, including reading a picture from disk, so endpoints
        // need no locking of their own and must not take the mutex again.
        return [this, endpoint](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex);
            (this->*endpoint)(request, response);
        };
    }

    // Unhandled lets httplib go on to the routes; Handled ends the request with the reply set
    // here.
    httplib::Server::HandlerResponse authorize(const httplib::Request& request,
                                               httplib::Response& response) {
        if (!request.path.starts_with("/api/"))
            return httplib::Server::HandlerResponse::Unhandled;
        if (log_requests) {
            // Keeps lines of parallel requests from mixing. The guard ends with this block, before
            // the delay. Requests with a wrong key are logged too, as the check comes later.
            const std::lock_guard lock(mutex);
            std::cout << request.method << ' ' << request.target << std::endl;
        }
        // Spent before the store is locked, so that other requests go on meanwhile.
        std::this_thread::sleep_for(reply_delay);
        // Guards the reading of the key and is released on return. It has to be, because the
        // endpoint locks the same mutex, which one thread cannot hold twice.
        const std::lock_guard lock(mutex);
        if (request.get_header_value("Authorization") == "Bearer " + store.api_key())
            return httplib::Server::HandlerResponse::Unhandled;
        send_error(response, 401, "Ungültiger oder fehlender API-Key.");
        return httplib::Server::HandlerResponse::Handled;
    }

    // Works on a copy: the address holds the port of this run, so it is added to replies and not
    // stored with the record.
    Json with_url(Json image) const {
        image["full_url"] = base_url + "/i/" + image["filename"].get<std::string>();
        return image;
    }

    void account(const httplib::Request&, httplib::Response& response) {
        Json reply = {{"success", true}};
        // Puts the store's keys beside "success" at the top level of the reply.
        reply.update(store.account());
        send_json(response, 200, reply);
    }

    void folders(const httplib::Request&, httplib::Response& response) {
        send_json(response, 200, {{"success", true}, {"folders", store.folders()}});
    }

    void images(const httplib::Request& request, httplib::Response& response) {
        const std::optional<int> limit = int_param(request, "limit", 25);
        const std::optional<int> offset = int_param(request, "offset", 0);
        // The test for a missing value comes first, since an optional without a value must not be
        // read.
        if (!limit || *limit < 1 || *limit > 100)
            return send_error(response, 400, "limit muss zwischen 1 und 100 liegen.");
        if (!offset || *offset < 0)
            return send_error(response, 400, "offset darf nicht negativ sein.");
        // Stays null without the parameter, which the store takes as all folders. An empty
        // folder_id is no listed folder and gives 404, unlike in upload().
        Json folder_id;
        if (request.has_param("folder_id")) {
            const auto id = store.folder_id(request.get_param_value("folder_id"));
            if (!id)
                return send_error(response, 404, "Ordner nicht gefunden.");
            folder_id = *id;
        }
        const Json all = store.images(folder_id);
        Json page = Json::array();
        // With 30 images, limit 25 and offset 25 the loop runs from 25 to 29: count is 5, total
        // 30. An offset past the end gives an empty page and status 200.
        for (std::size_t i = std::size_t(*offset);
             i < all.size() && page.size() < std::size_t(*limit); ++i)
            page.push_back(with_url(all[i]));
        send_json(response, 200,
                  {{"success", true},
                   {"images", page},
                   {"pagination",
                    {{"total", all.size()},
                     {"count", page.size()},
                     {"limit", *limit},
                     {"offset", *offset}}}});
    }

    // Expects a multipart form. A bad folder is refused before the image is stored, so it leaves
    // nothing behind.
    void upload(const httplib::Request& request, httplib::Response& response) {
        if (!request.has_file("image"))
            return send_error(response, 400, "Keine Bilddatei im Feld \"image\" erhalten.");
        Json folder_id;
        // An empty field means the same as none: the image is stored with a null folder_id.
        if (request.has_file("folder_id") && !request.get_file_value("folder_id").content.empty()) {
            const auto id = store.folder_id(request.get_file_value("folder_id").content);
            if (!id)
                return send_error(response, 400, "Ordner nicht gefunden.");
            folder_id = *id;
        }
        const httplib::MultipartFormData file = request.get_file_value("image");
        // The client's file name is kept only as original_name; the name on disk is the store's
        // own.
        const std::optional<Json> image = store.add_image(file.filename, file.content, folder_id);
        if (!image)
            return send_error(response, 415, "Nur WebP-Bilder werden angenommen.");
        send_json(
            response, 200,
            {{"success", true}, {"message", "Bild hochgeladen."}, {"image", with_url(*image)}});
    }

    void remove(const httplib::Request& request, httplib::Response& response) {
        // With exceptions switched off, broken JSON gives a discarded value, which is no object
        // and so gets the 400 below.
        const Json body = Json::parse(request.body, nullptr, false);
        // The order matters: the key may be read only once it is known to exist. A 3.0 or "3" is
        // refused, as neither is a JSON integer.
        if (!body.is_object() || !body.contains("image_id") ||
            !body["image_id"].is_number_integer())
            return send_error(response, 400, "Erwartet wird JSON mit einer ganzzahligen image_id.");
        // Deleting the same image a second time ends here with 404, since its record is gone.
        if (!store.remove_image(body["image_id"].get<long long>()))
            return send_error(response, 404, "Bild nicht gefunden.");
        send_json(response, 200, {{"success", true}, {"message", "Bild gelöscht."}});
    }

    void image_file(const httplib::Request& request, httplib::Response& response) {
        const auto path = store.image_file(request.matches[1].str());
        std::ifstream file;
        if (path)
            file.open(*path, std::ios::binary);
        // Covers both a name without a record and a recorded file that cannot be opened. The body
        // stays empty so that the error handler supplies it.
        if (!file.is_open()) {
            response.status = 404;
            return;
        }
        response.set_content(std::string(std::istreambuf_iterator<char>(file), {}), "image/webp");
    }

    // Not owned; main() creates the store before this object and so destroys it after.
    ImageStore& store;
    const std::chrono::milliseconds reply_delay;
    const bool log_requests;
    // Guards the store and the request log.
    std::mutex mutex;
    // Set once before listening and only read afterwards, by with_url().
    std::string base_url;
};

// Takes the folder created first as the default, or null when the account has none. Reads the
// store without the mutex, so it belongs before the server starts.
Json config_for(const std::string& api_base, ImageStore& store) {
    const Json folders = store.folders();
    return {{"api_base", api_base},
            {"api_key", store.api_key()},
            {"default_folder_id", folders.empty() ? Json() : folders.front()["id"]}};
}

} // namespace

// The order of steps counts: signals are blocked before any thread starts, the port is bound
// before its address is used, and the configuration is written before the start line. Ends with 2
// for a wrong call and 1 for a failed start.
int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << USAGE;
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, so that it ends cleanly;
    // every thread started after this inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the client has closed would otherwise end the process; now the write
    // just fails.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        ImageStore store(options->data_dir);
        // A key given here is saved, so it also holds for later starts without --key.
        if (!options->key.empty() && options->key != store.api_key())
            store.set_api_key(options->key);

        httplib::Server server;
        LocalService service(store, server, options->upload_delay, options->reply_delay,
                             options->log_requests);
        // The two calls report differently: one returns the port or a negative number, the other
        // only success. Both are brought to a port or -1.
        const int port =
            options->port == 0
                ? server.bind_to_any_port("127.0.0.1")
                : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
        if (port < 0) {
            std::cerr << "Port " << options->port << " auf 127.0.0.1 ist nicht frei.\n";
            return 1;
        }
        const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
        const std::string api_base = base_url + "/api";
        service.set_base_url(base_url);

        const Json config = config_for(api_base, store);
        // Written before the start line goes out, so a program that waits for that line finds the
        // file complete.
        if (!options->write_config.empty())
            write_file_atomically(options->write_config, config.dump(4) + "\n");
        std::cout << "Korvelo-Dienst (lokal): " << api_base << "  API-Key: " << store.api_key()
                  << std::endl;
        if (options->print_config)
            std::cout << config.dump(4) << std::endl;

        std::thread([&service, stop_signals] {
            int signal = 0;
            // Takes the signal as an ordinary return value, so the code after it may lock a mutex,
            // which a signal handler must not do.
            sigwait(&stop_signals, &signal);
            service.exit_when_idle();
        }).detach();
        // Blocks while the service runs. The usual end is exit_when_idle() on the signal thread,
        // which leaves with status 0 without returning here.
        return server.listen_after_bind() ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "Fehler: " << error.what() << '\n';
        return 1;
    }
}
