/*
 * Runs an httplib server on a free loopback port and answers requests from a table of scripted
 * replies, keeping a record of what arrived. The constructor registers catch-all routes, binds and
 * starts the listening thread; httplib's worker threads then enter State::handle(), which reads
 * the body, looks up a reply, stores the record, waits if the reply asks for it and answers. The
 * test's thread scripts replies and reads records meanwhile, so both sides meet in State under one
 * mutex and one condition variable. stop() wakes the waiting handlers first and joins the thread
 * last.
 */
#include "scripted_server.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep bytes above 127 from reaching tolower() as negative values, which is undefined.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A plus sign stays a plus sign: only %XX sequences are decoded.
std::string percent_decoded(std::string_view text) {
    return QByteArray::fromPercentEncoding(QByteArray(text.data(), qsizetype(text.size())))
        .toStdString();
}

// The parameters in the order sent; httplib's own map sorts them by name.
std::vector<std::pair<std::string, std::string>> query_of(std::string_view target) {
    std::vector<std::pair<std::string, std::string>> query;
    const auto start = target.find('?');
    if (start == std::string_view::npos)
        return query;
    std::string_view rest = target.substr(start + 1);
    while (!rest.empty()) {
        const std::string_view pair = rest.substr(0, rest.find('&'));
        // Drops the pair and its '&'; the last pair has no '&', and min() keeps the cut within
        // rest. "a=1&b" gives ("a", "1") and then ("b", "").
        rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
        const auto equals = pair.find('=');
        query.emplace_back(percent_decoded(pair.substr(0, equals)),
                           equals == std::string_view::npos
                               ? std::string()
                               : percent_decoded(pair.substr(equals + 1)));
    }
    return query;
}

// httplib lets an idle kept-alive connection hold its worker thread for the whole keep-alive
// time-out, stop() or not. Shutting down the server's ends of its connections ends them at once.
void shut_down_connections(int port) {
    // With an error code a directory that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_size = sizeof local;
        socklen_t peer_size = sizeof peer;
        // getsockname() fails for descriptors that are no sockets, and getpeername() for the
        // listening socket, so only connected sockets are left. A client in this same process has
        // the port as its peer's and not as its own, so its end is not touched. The descriptor is
        // shut down but not closed, since httplib still owns it.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0)
            ::shutdown(fd, SHUT_RDWR);
    }
}

// The rest of the opening, of the body or of the closing from offset on.
std::string_view piece_at(const ScriptedServer::Reply& reply, std::size_t offset) {
    // With an opening of 2 bytes, the body "abc" twice and a closing, offset 6 is 4 past the
    // opening, and 4 % 3 = 1 gives "bc". A piece ends with its copy of the body, so the caller
    // asks again for the next one. An empty body makes bodies 0 and never reaches the modulo. The
    // view points into reply, which must outlive it.
    if (offset < reply.opening.size())
        return std::string_view(reply.opening).substr(offset);
    offset -= reply.opening.size();
    const std::size_t bodies = reply.body.size() * reply.repeat;
    if (offset < bodies)
        return std::string_view(reply.body).substr(offset % reply.body.size());
    return std::string_view(reply.closing).substr(offset - bodies);
}

// The one format of the keys in State::replies. Callers append '?name=value', '#body' or '@file
// name' to the path, so that all kinds of script share one map; scripting and look-up must build
// them alike.
std::string key_of(std::string_view method, std::string_view path) {
    return std::string(method) + ' ' + std::string(path);
}

} // namespace

std::string ScriptedServer::RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return {};
}

std::string ScriptedServer::RecordedRequest::query_value(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name)
            return value;
    return {};
}

bool ScriptedServer::RecordedRequest::has_query(std::string_view name) const {
    return std::any_of(query.begin(), query.end(),
                       [name](const auto& parameter) { return parameter.first == name; });
}

// The mutex guards stopping, replies, default_reply and requests. The port is set before the
// thread starts and does not change afterwards.
struct ScriptedServer::State {
    httplib::Server server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed; // a request was recorded, or the server stops
    bool stopping = false;
    std::map<std::string, Reply, std::less<>> replies;
    Reply default_reply = json({{"success", true}});
    std::vector<RecordedRequest> requests;

    void handle(const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader* reader);
    // Sleeps until the server stops or the time has passed.
    void wait_for_stop(std::chrono::milliseconds time);
};

void ScriptedServer::State::handle(const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader* reader) {
    RecordedRequest record{.method = request.method,
                           .path = request.path,
                           .query = query_of(request.target),
                           .headers = {request.headers.begin(), request.headers.end()},
                           .body = request.body,
                           .parts = {},
                           .connection =
                               request.remote_addr + ':' + std::to_string(request.remote_port),
                           .received = {}};
    // The first callback opens a part and the second may run several times for it, so data is
    // appended to the part opened last.
    if (reader != nullptr && request.is_multipart_form_data()) {
        (*reader)(
            [&](const httplib::MultipartFormData& part) {
                record.parts.push_back({part.name, part.filename, part.content_type, {}});
                return true;
            },
            [&](const char* data, std::size_t length) {
                record.parts.back().content.append(data, length);
                return true;
            });
    } else if (reader != nullptr) {
        (*reader)([&](const char* data, std::size_t length) {
            record.body.append(data, length);
            return true;
        });
    }

    record.received = std::chrono::system_clock::now();
    Reply reply;
    {
        // Choosing the reply and recording the request happen under one lock, which is released
        // before any wait: otherwise a delayed reply would hold up every other request. The reply
        // is copied, as a test may script another in its place meanwhile.
        const std::lock_guard lock(mutex);
        // A reply scripted for one value of a query parameter comes before the path's own.
        auto scripted = replies.end();
        // The first parameter with a script wins, in the order sent: ?folder_id=7&offset=0 tries
        // "?folder_id=7" before "?offset=0". Names and values are compared decoded.
        for (const auto& [name, value] : record.query) {
            if (scripted == replies.end())
                scripted =
                    replies.find(key_of(request.method, request.path + '?' + name + '=' + value));
        }
        if (scripted == replies.end())
            scripted = replies.find(key_of(request.method, request.path + '#' + record.body));
        const auto file = std::find_if(record.parts.begin(), record.parts.end(),
                                       [](const Part& part) { return !part.file_name.empty(); });
        if (scripted == replies.end() && file != record.parts.end())
            scripted = replies.find(key_of(request.method, request.path + '@' + file->file_name));
        if (scripted == replies.end())
            scripted = replies.find(key_of(request.method, request.path));
        reply = scripted != replies.end() ? scripted->second : default_reply;
        // The search goes on behind the inserted name, so a file name that contains the mark
        // itself cannot loop for ever. Without a file part the mark is replaced by nothing. This
        // must come before record is moved away, since file points into its parts.
        if (reply.names_file) {
            const std::string name = file != record.parts.end() ? file->file_name : std::string();
            for (auto mark = reply.body.find(FILE_NAME_MARK); mark != std::string::npos;
                 mark = reply.body.find(FILE_NAME_MARK, mark + name.size()))
                reply.body.replace(mark, FILE_NAME_MARK.size(), name);
        }
        requests.push_back(std::move(record));
    }
    changed.notify_all();

    if (reply.answer_after > 0) {
        // This request is already counted, so with answer_after 2 the first request waits for one
        // more. When the limit passes, the answer is sent all the same.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, ANSWER_AFTER_LIMIT,
                         [&] { return stopping || requests.size() >= reply.answer_after; });
    }
    wait_for_stop(reply.delay);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    const bool pieced = reply.repeat != 1 || !reply.opening.empty() || !reply.closing.empty();
    // Only a plain reply is handed over whole; one with timing, pieces or headers of its own goes
    // through the provider below.
    if (!reply.stall && reply.pace.count() == 0 && !pieced && reply.headers.empty()) {
        response.set_content(reply.body, reply.content_type.c_str());
        return;
    }
    // A reply with a length of its own is passed on as it is; httplib compresses only the others.
    const std::size_t length =
        reply.opening.size() + reply.body.size() * reply.repeat + reply.closing.size();
    // httplib calls the provider after handle() has returned, so the lambda shares ownership of
    // the reply. The length has to be computed before this move empties the strings.
    auto shared = std::make_shared<const Reply>(std::move(reply));
    response.set_content_provider(
        length, shared->content_type.c_str(),
        [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const Reply& reply = *shared;
            const std::size_t half = reply.body.size() / 2;
            // The announced length covers the whole body, so the client keeps waiting for the
            // rest. With 1000 bytes the first call sends 500, and the next one, at offset 500,
            // blocks below.
            if (reply.stall && offset < half)
                return sink.write(reply.body.data(), half);
            if (reply.stall) {
                wait_for_stop(std::chrono::hours(1));
                return false;
            }
            // The first byte goes out at once: 3 bytes at a pace of 100 ms take about 200 ms.
            // After a stop the wait returns immediately and the rest follows without pauses.
            if (reply.pace.count() > 0 && offset > 0)
                wait_for_stop(reply.pace);
            const std::string_view piece = piece_at(reply, offset);
            const std::size_t size =
                reply.pace.count() > 0 ? 1 : std::min<std::size_t>(piece.size(), 64 * 1024);
            return sink.write(piece.data(), size);
        });
}

// stopping is checked before sleeping and stays set, so a call made after stop() returns at once.
// Notifications for new requests wake the thread too, but the predicate sends it back to sleep.
void ScriptedServer::State::wait_for_stop(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, time, [this] { return stopping; });
}

ScriptedServer::ScriptedServer() : state(std::make_unique<State>()) {
    httplib::Server& server = state->server;
    // httplib would close a connection after five requests and delay small replies on it.
    server.set_keep_alive_max_count(1'000'000);
    server.set_tcp_nodelay(true);

    // The handlers keep a plain pointer: State lives on the heap at a fixed address, and the
    // listening thread is joined before it is freed.
    State* s = state.get();
    const auto plain = [s](const httplib::Request& request, httplib::Response& response) {
        s->handle(request, response, nullptr);
    };
    const auto with_body = [s](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
        s->handle(request, response, &reader);
    };
    server.Get(".*", plain);
    server.Options(".*", plain);
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Patch(".*", with_body);
    server.Delete(".*", with_body);
    // A DELETE without a body takes the plain route.
    server.Delete(".*", plain);

    state->port = server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread exists, so State can be destroyed here without a join.
    if (state->port < 0)
        throw std::runtime_error("ScriptedServer: no free port on 127.0.0.1");
    state->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() only reaches a server that has entered its accept loop.
    while (!server.is_running())
        std::this_thread::yield();
}

// The thread must be joined before State goes, as destroying a joinable std::thread ends the
// program.
ScriptedServer::~ScriptedServer() {
    stop();
}

void ScriptedServer::stop() {
    {
        // Set under the mutex, so that a handler between its check and its sleep cannot miss the
        // notification. Handlers that still slept would hold up the join below.
        const std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->changed.notify_all();
    state->server.stop();
    shut_down_connections(state->port);
    if (state->thread.joinable())
        state->thread.join();
}

int ScriptedServer::port() const {
    return state->port;
}

std::string ScriptedServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state->port);
}

std::string ScriptedServer::api_base() const {
    return base_url() + "/api";
}

// A second script for the same key replaces the first; a request whose reply is already chosen
// keeps its copy.
void ScriptedServer::script(std::string_view method, std::string_view path, Reply reply) {
    const std::lock_guard lock(state->mutex);
    state->replies[key_of(method, path)] = std::move(reply);
}

// The body is compared byte for byte and not as JSON, so a different spacing or order of keys does
// not match.
void ScriptedServer::script_for_body(std::string_view method, std::string_view path,
                                     std::string_view body, Reply reply) {
    const std::lock_guard lock(state->mutex);
    state->replies[key_of(method, std::string(path) + '#' + std::string(body))] = std::move(reply);
}

void ScriptedServer::script_for_file(std::string_view method, std::string_view path,
                                     std::string_view file_name, Reply reply) {
    const std::lock_guard lock(state->mutex);
    state->replies[key_of(method, std::string(path) + '@' + std::string(file_name))] =
        std::move(reply);
}

void ScriptedServer::set_default_reply(Reply reply) {
    const std::lock_guard lock(state->mutex);
    state->default_reply = std::move(reply);
}

ScriptedServer::Reply ScriptedServer::json(const Json& body, int status) {
    return text(status, body.dump(), "application/json");
}

// The remaining fields keep their defaults; a caller sets stall, delay and the like on the result.
ScriptedServer::Reply ScriptedServer::text(int status, std::string body, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

std::vector<ScriptedServer::RecordedRequest> ScriptedServer::requests() const {
    const std::lock_guard lock(state->mutex);
    return state->requests;
}

// Returned as a copy, since a request arriving later can move the elements of the vector.
ScriptedServer::RecordedRequest ScriptedServer::last() const {
    const std::lock_guard lock(state->mutex);
    if (state->requests.empty())
        throw std::logic_error("ScriptedServer: no request was recorded");
    return state->requests.back();
}

std::size_t ScriptedServer::request_count() const {
    const std::lock_guard lock(state->mutex);
    return state->requests.size();
}

std::vector<ScriptedServer::RecordedRequest>
ScriptedServer::requests_to(std::string_view path) const {
    const std::lock_guard lock(state->mutex);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : state->requests)
        if (request.path == path)
            matching.push_back(request);
    return matching;
}

std::size_t ScriptedServer::connection_count() const {
    const std::lock_guard lock(state->mutex);
    std::set<std::string> connections;
    for (const RecordedRequest& request : state->requests)
        connections.insert(request.connection);
    return connections.size();
}

// This also restarts the count that answer_after and wait_for_requests() compare with.
void ScriptedServer::clear_requests() {
    const std::lock_guard lock(state->mutex);
    state->requests.clear();
}

// Requests recorded before the call count as well. True means that they were recorded, not that
// their replies were sent.
bool ScriptedServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, timeout, [&] { return state->requests.size() >= count; });
}
