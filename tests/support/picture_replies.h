#pragma once

#include "support/scripted_server.h"

#include <QByteArray>

#include <string>
#include <utility>

// Replies behind an image's link, for the tests of the pictures and the preview.

// The bytes of an image file, as a server sends them.
inline ScriptedServer::Reply served(const QByteArray& bytes, std::string content_type) {
    return ScriptedServer::text(200, bytes.toStdString(), std::move(content_type));
}

// A JPEG whose body stops halfway and then sends nothing more until the server stops.
inline ScriptedServer::Reply stalled() {
    ScriptedServer::Reply reply = ScriptedServer::text(200, std::string(1000, 'x'), "image/jpeg");
    reply.stall = true;
    return reply;
}
