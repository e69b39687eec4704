#pragma once

#include "service/image_record.h"

#include <QString>

// The texts a user pastes to show an uploaded image elsewhere.
struct ShareLinks {
    QString direct;
    QString bbcode;
    QString html;
    QString markdown;
};

// Share texts for an image; all four are empty when it has no web link (ImageRecord::web_link), so
// that nothing that looks like a link is offered without one. The direct link is full_url as
// received; the snippets keep it and the name from ending their markup (HTML escapes, BBCode and
// Markdown percent-encode the link and escape the name).
ShareLinks share_links(const ImageRecord& image);
