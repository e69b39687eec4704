#pragma once

#include "service/account.h"
#include "service/folder.h"
#include "service/image_record.h"

#include <QString>
#include <QVariant>

// The texts under which the window shows what the service says. Labels and items show at most
// DISPLAY_LIMIT characters of a value; the full value stays in the record.

// shortened(display_text(value), max_characters), converting no more of a long string than can be
// shown.
QString short_display_text(const Json& value, qsizetype max_characters = DISPLAY_LIMIT);

// The four lines of the account summary: user, key name, numbers of images and folders, storage.
QString account_text(const Account& account);
// A folder's entry in the combo box and the folder list: "Urlaub (3)".
QString folder_text(const Folder& folder);
// An image's item in the images list: "ID 7 | Tassen.jpg | 34218 Bytes", a line feed, the link.
QString image_text(const ImageRecord& image);

// The folder id a combo entry or folder item carries as data; null where it carries none.
Json folder_id_of(const QVariant& data);
