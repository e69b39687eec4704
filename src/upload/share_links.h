#pragma once

#include "service/json_util.h"

#include <QString>

// The texts a user pastes to show an uploaded image elsewhere.
struct ShareLinks {
    QString direct;
    QString bbcode;
    QString html;
    QString markdown;
};

// Share texts for an image record; all four are empty when the record has no full_url or one that
// is no http or https address, so that nothing that looks like a link is offered without one.
// The direct link is full_url as received; the snippets keep it and the name from ending their
// markup (HTML escapes, BBCode and Markdown percent-encode the link and escape the name).
ShareLinks share_links(const Json& image);

// The name an image is shown under: original_name, else filename, else fallback.
QString image_name(const Json& image, const QString& fallback);
