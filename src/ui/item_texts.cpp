/*
 * Turns the JSON values of accounts, folders and images into length-limited texts for labels and
 * items, and reads a folder's id back out of item data.
 */
#include "item_texts.h"

using namespace Qt::Literals::StringLiterals;

QString short_display_text(const Json& value, qsizetype max_characters) {
    // A character takes at most four bytes: one more than fit still shows that there is more.
    const auto enough = std::size_t(4 * (max_characters + 1));
    // With a limit of 10, at most 44 bytes are converted. The cut may split a character, but the
    // first ten take at most 40 bytes, so the split one lies past them.
    if (value.is_string() && value.get_ref<const std::string&>().size() > enough)
        return shortened(
            QString::fromUtf8(value.get_ref<const std::string&>().data(), qsizetype(enough)),
            max_characters);
    return shortened(display_text(value), max_characters);
}

QString account_text(const Account& account) {
    // One arg() call fills all places at once, so a "%2" inside a user name stays as it is.
    return u"Verbunden als: %1\nAPI-Key: %2\nBilder: %3 | Ordner: %4\nSpeicher: %5 MB"_s.arg(
        short_display_text(account.username), short_display_text(account.key_name),
        short_display_text(account.images), short_display_text(account.folders),
        short_display_text(account.storage_mb));
}

QString folder_text(const Folder& folder) {
    return u"%1 (%2)"_s.arg(short_display_text(folder.name),
                            short_display_text(folder.image_count));
}

QString image_text(const ImageRecord& image) {
    return u"ID %1 | %2 | %3 Bytes\n%4"_s.arg(
        short_display_text(image.id), short_display_text(image.original_name),
        short_display_text(image.size_bytes), short_display_text(image.full_url));
}

Json folder_id_of(const QVariant& data) {
    return data.canConvert<Json>() ? data.value<Json>() : Json();
}
