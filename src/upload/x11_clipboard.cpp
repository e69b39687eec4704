/*
 * Reads an image from the clipboard's owner by the X selection protocol, over a connection and an
 * unmapped window of its own. It first asks for the list of offered types, turns their atoms into
 * names, picks one image format and then asks for the data in that type. All answers land in the
 * same property of the window, so each is fetched and deleted before the next is requested. The
 * data comes back either whole or, for an INCR transfer, in pieces that are joined here. Waits for
 * the owner have a deadline and watch the stop token, and an early return leaves the result
 * without bytes.
 */
#include "x11_clipboard.h"

#include "upload/clipboard_image.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string_view>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the owner may take for each answer; a slower one is taken as one that hangs.
constexpr auto ANSWER_TIME = std::chrono::seconds(3);
// How often a wait looks whether it is to stop.
constexpr int STOP_LOOK_MS = 50;
// The most types of an offer that are looked at.
constexpr int MAX_TYPES = 256;

// XCB hands out replies and events allocated with malloc, so the owner of one must release it with
// free and not delete. A null reply is held without calling the deleter.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply_of(T* reply) {
    return Reply<T>(reply, &std::free);
}

// xcb_connect returns an object even when it fails, so the destructor can disconnect in either
// case, and ok() has to be asked before the connection is used. Disconnecting also makes the
// server drop the window created over it, which is why no return path destroys the window itself.
class Connection {
public:
    Connection() : connection(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(connection); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return xcb_connection_has_error(connection) == 0; }
    operator xcb_connection_t*() const { return connection; }

private:
    xcb_connection_t* const connection;
};

// Sends all requests before it reads the first reply, so four names cost about one round trip
// instead of four. A failed lookup still adds XCB_ATOM_NONE, which keeps the results at the
// positions of their names.
std::vector<xcb_atom_t> atoms(xcb_connection_t* connection,
                              std::initializer_list<std::string_view> names) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (std::string_view name : names)
        cookies.push_back(xcb_intern_atom(connection, 0, uint16_t(name.size()), name.data()));
    std::vector<xcb_atom_t> found;
    for (xcb_intern_atom_cookie_t cookie : cookies) {
        const auto reply = reply_of(xcb_intern_atom_reply(connection, cookie, nullptr));
        found.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return found;
}

// The next event of type for window (and, for a property, of that property), while the owner
// answers in time and nobody asks to stop.
Reply<xcb_generic_event_t> wait_for(xcb_connection_t* connection, uint8_t type, xcb_window_t window,
                                    xcb_atom_t property, std::stop_token stop) {
    // Fixed once per call: events that do not match use up the time but do not extend it.
    const auto deadline = Clock::now() + ANSWER_TIME;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            auto owned = reply_of(event);
            // The top bit marks an event sent by another client, which is how an owner delivers
            // its SelectionNotify; compared unmasked, that would not match. Other types are
            // discarded, so the property change that precedes the SelectionNotify is not mistaken
            // later for the first piece of an INCR transfer.
            if ((event->response_type & 0x7F) != type)
                continue;
            if (type == XCB_SELECTION_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
                if (notify->requestor == window)
                    return owned;
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                // Deleting the property raises a notification too. Only a new value means that
                // there is something to fetch.
                if (notify->window == window && notify->atom == property &&
                    notify->state == XCB_PROPERTY_NEW_VALUE)
                    return owned;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (xcb_connection_has_error(connection) != 0 || left.count() <= 0 || stop.stop_requested())
            return reply_of<xcb_generic_event_t>(nullptr);
        // With 1200 ms left this sleeps at most 50 ms, with 20 ms left at most 20. The result of
        // poll is not needed, as the loop looks for events and checks its limits again either way.
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, int(std::min<long long>(left.count(), STOP_LOOK_MS)));
    }
}

// The property's value, deleted from the window; none when there is none.
Reply<xcb_get_property_reply_t> take_property(xcb_connection_t* connection, xcb_window_t window,
                                              xcb_atom_t property) {
    // The 1 asks the server to delete the property along with the read. The length is counted in
    // units of four bytes, hence the division.
    return reply_of(xcb_get_property_reply(connection,
                                           xcb_get_property(connection, 1, window, property,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                            uint32_t(MAX_PASTE_BYTES / 4)),
                                           nullptr));
}

// Asks the owner of the clipboard for it as target; the answer lands in property of window.
// answered turns false where the owner did not answer in time.
Reply<xcb_get_property_reply_t> convert(xcb_connection_t* connection, xcb_window_t window,
                                        xcb_atom_t clipboard, xcb_atom_t target,
                                        xcb_atom_t property, std::stop_token stop, bool& answered) {
    xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
    // XCB buffers requests, and wait_for only reads: without the flush the owner might not be
    // asked before the deadline.
    xcb_flush(connection);
    const auto answer = wait_for(connection, XCB_SELECTION_NOTIFY, window, property, stop);
    // A stop does not count as a silent owner. A refusal, told by property being XCB_ATOM_NONE, is
    // an answer as well: the result is null, but answered stays true.
    answered = answer || stop.stop_requested();
    if (!answer ||
        reinterpret_cast<xcb_selection_notify_event_t*>(answer.get())->property == XCB_ATOM_NONE)
        return reply_of<xcb_get_property_reply_t>(nullptr);
    return take_property(connection, window, property);
}

} // namespace

X11ClipboardImage read_x11_clipboard_image(std::stop_token stop) {
    X11ClipboardImage image;
    const Connection connection;
    if (!connection.ok())
        return image;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr)
        return image;
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Input-only and never mapped, the window merely receives answers. The property-change mask is
    // what makes the pieces of an INCR transfer noticeable.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const std::vector<xcb_atom_t> named =
        atoms(connection, {"CLIPBOARD", "TARGETS", "INCR", "KORVELO_CLIPBOARD"});
    const xcb_atom_t clipboard = named[0], targets = named[1], incr = named[2], property = named[3];

    const auto offered =
        convert(connection, window, clipboard, targets, property, stop, image.answered);
    if (!offered || offered->type != XCB_ATOM_ATOM || offered->format != 32)
        return image;
    const auto* offered_atoms =
        static_cast<const xcb_atom_t*>(xcb_get_property_value(offered.get()));
    // An owner offers a few dozen types; the names of more than these are not asked for.
    const int count = std::min(xcb_get_property_value_length(offered.get()) / 4, MAX_TYPES);
    // Requests first, replies afterwards, as in atoms().
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_atom_name(connection, offered_atoms[i]));
    QStringList types;
    std::vector<xcb_atom_t> type_atoms;
    for (int i = 0; i < count; ++i) {
        // A type whose name cannot be had is left out of both lists, so types[i] and type_atoms[i]
        // keep belonging together for the search below.
        const auto name = reply_of(xcb_get_atom_name_reply(connection, cookies[i], nullptr));
        if (!name)
            continue;
        types << QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                     xcb_get_atom_name_name_length(name.get()));
        type_atoms.push_back(offered_atoms[i]);
    }
    // Copied files are taken as the files, as a paste takes them.
    if (types.contains(QStringLiteral("text/uri-list")))
        return image;
    const ClipboardFormat format = offered_image_format(types);
    if (format.mime_type == nullptr)
        return image;
    // The format's name is matched without regard to case, and the request then uses the atom the
    // owner itself offered.
    xcb_atom_t target = XCB_ATOM_NONE;
    for (qsizetype i = 0; i < types.size() && target == XCB_ATOM_NONE; ++i) {
        if (types[i].compare(QLatin1StringView(format.mime_type), Qt::CaseInsensitive) == 0)
            target = type_atoms[std::size_t(i)];
    }

    auto first = convert(connection, window, clipboard, target, property, stop, image.answered);
    if (!first)
        return image;
    if (first->type != incr) {
        image.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(first.get())),
                                 xcb_get_property_value_length(first.get()));
        image.suffix = format.suffix;
        return image;
    }
    // A large image comes in pieces: each deleted piece asks for the next, an empty one ends it.
    first.reset();
    // The announcement was already deleted when convert() fetched it, which tells the owner to
    // write the first piece. Pieces gather in a local array, so a transfer that breaks off returns
    // none of them.
    QByteArray bytes;
    for (;;) {
        // Every piece gets the full ANSWER_TIME, so a large transfer may take longer than that in
        // total.
        if (!wait_for(connection, XCB_PROPERTY_NOTIFY, window, property, stop)) {
            image.answered = stop.stop_requested();
            return image;
        }
        const auto piece = take_property(connection, window, property);
        if (!piece)
            return image;
        const int length = xcb_get_property_value_length(piece.get());
        if (length == 0)
            break;
        // Checked before appending, so the array does not grow past the limit; a total of exactly
        // MAX_PASTE_BYTES is still accepted.
        if (bytes.size() + length > MAX_PASTE_BYTES)
            return image;
        bytes.append(static_cast<const char*>(xcb_get_property_value(piece.get())), length);
    }
    image.bytes = std::move(bytes);
    image.suffix = format.suffix;
    return image;
}
