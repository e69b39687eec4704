#pragma once

#include "service/json_util.h"

#include <QString>

// An image on the service, each value as received. The images list carries it as item data.
struct ImageRecord {
    Json id{};
    Json original_name{};
    Json filename{};
    Json size_bytes{};
    Json full_url{};
    Json folder_id{};

    // Throws a German message when record is no object.
    static ImageRecord from_json(const Json& record);

    // The name the image is shown under: original_name, else filename, else fallback.
    QString name(const QString& fallback) const;
    // full_url when it is an http or https address with a host and nothing that could break out of
    // a link; empty otherwise, so that nothing that only looks like a link is offered.
    QString web_link() const;
    // web_link() when a browser can be handed it as it stands: no blank, no quote and nothing
    // else that a strict reading of the address refuses; empty otherwise.
    QString browser_link() const;
    // The id as the service expects it in requests: a whole number (12, 12.0) or a string of
    // decimal digits. Anything else, 12.9 included, fails with a German message: dropping the
    // fraction would delete another image than the one the user confirmed.
    long long numeric_id() const;

    friend bool operator==(const ImageRecord&, const ImageRecord&) = default;
};
