#pragma once

#include "service/json_util.h"

#include <QMetaType>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An HTTP server on 127.0.0.1 for tests of code that talks to the Korvelo service. It runs on
// threads of its own from construction to destruction, so a blocking client can call it from the
// test's thread. Every request is recorded before it is answered: once a client call returns, its
// request is in requests().
//
//     ScriptedServer server;
//     server.script("GET", "/api/account.php", ScriptedServer::json(account_reply));
//     server.script("GET", "/api/images.php", ScriptedServer::text(500, "<h1>Fehler</h1>"));
//     KorveloClient client(server.api_base(), "key");
//     ...
//     QVERIFY(server.last().query_value("folder_id") == "7");
//
// A reply is chosen by method and path (without the query); unscripted requests get the default
// reply, 200 {"success": true} unless set_default_reply() says otherwise. Connections are kept
// alive without a limit on their number of requests.
class ScriptedServer {
public:
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::string content_type = "application/json";
        // Waits this long before answering (cut short when the server stops).
        std::chrono::milliseconds delay{0};
        // Before the delay, waits until this many requests have been recorded in all, for
        // ANSWER_AFTER_LIMIT at most: an answer that comes only once the client has sent another
        // request meanwhile.
        std::size_t answer_after = 0;
        // Sends the status line, the headers and the first half of the body, then nothing more
        // until the server stops: a reply that stalls midway.
        bool stall = false;
        // Sends the body one byte at a time, this long apart: a slow reply that keeps moving.
        std::chrono::milliseconds pace{0};
        // What is sent is opening, then body repeat times over, then closing: a reply of
        // gigabytes that the server never holds whole.
        std::string opening;
        std::size_t repeat = 1;
        std::string closing;
        // Sent as they are, after the content type: "Content-Encoding: gzip" with a body that is
        // already compressed, say.
        std::vector<std::pair<std::string, std::string>> headers;
        // Every FILE_NAME_MARK in the body becomes the file name of the request's first file
        // part: one script answers each upload with a link of its own.
        bool names_file = false;
    };
    static constexpr std::string_view FILE_NAME_MARK = "{file_name}";
    static constexpr std::chrono::seconds ANSWER_AFTER_LIMIT{20};

    struct Part {
        std::string name;
        std::string file_name; // empty for a text field
        std::string content_type;
        std::string content;
    };

    struct RecordedRequest {
        std::string method;
        std::string path; // percent-decoded, without the query
        std::vector<std::pair<std::string, std::string>> query; // decoded, in the order sent
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body; // empty for a multipart form, whose parts are in parts
        std::vector<Part> parts;
        std::string connection; // the client's address and port: one per TCP connection
        // When the whole request had arrived, before any delay of the reply.
        std::chrono::system_clock::time_point received{};

        // First value of a header (name in any case) or of a query parameter; "" when absent.
        std::string header(std::string_view name) const;
        std::string query_value(std::string_view name) const;
        bool has_query(std::string_view name) const;
    };

    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const;
    std::string base_url() const; // "http://127.0.0.1:<port>"
    std::string api_base() const; // base_url() + "/api"

    // Scripts the reply to every later request with this method and path ("/api/folders.php"),
    // or with this method and path and one query parameter of this value
    // ("/api/images.php?folder_id=7"), which comes first.
    void script(std::string_view method, std::string_view path, Reply reply);
    // Scripts the reply to every later request with this method and path and exactly this body
    // ("/api/delete.php", R"({"image_id":31})"), which comes before the path's own.
    void script_for_body(std::string_view method, std::string_view path, std::string_view body,
                         Reply reply);
    // Scripts the reply to every later request with this method and path whose first file part
    // is named file_name ("/api/upload.php", "b.png"), which comes before the path's own.
    void script_for_file(std::string_view method, std::string_view path, std::string_view file_name,
                         Reply reply);
    void set_default_reply(Reply reply);
    static Reply json(const Json& body, int status = 200);
    static Reply text(int status, std::string body, std::string content_type = "text/html");

    std::vector<RecordedRequest> requests() const;
    RecordedRequest last() const; // the latest request; throws std::logic_error when there is none
    std::size_t request_count() const;
    // The recorded requests with this path, in order of arrival.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // Number of distinct TCP connections the recorded requests arrived on.
    std::size_t connection_count() const;
    void clear_requests();
    // Waits until at least count requests were recorded; false after the time-out.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Stops listening and closes its connections: later requests find nothing there. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state;
};

// Replies as columns of table-driven tests.
Q_DECLARE_METATYPE(ScriptedServer::Reply)
