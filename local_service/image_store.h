#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

// The one account of the local service: its API key, folders and images. The records live in
// DIR/index.json, the image files in DIR/images; every change is written at once, atomically, so
// the account survives restarts. A new directory gets a random key and a demo account.
// Not thread-safe: the service runs one request at a time against it.
class ImageStore {
public:
    explicit ImageStore(std::filesystem::path data_dir);

    const std::string& api_key() const;
    void set_api_key(const std::string& key);

    Json account() const;
    Json folders() const; // records with image_count, in order of creation
    std::optional<Json> folder_id(std::string_view text) const; // id of a listed folder, if any
    Json images(const Json& folder_id) const; // all records, newest first; null: every folder

    // Stores an image and returns its record; nullopt when the data is no WebP image.
    std::optional<Json> add_image(const std::string& original_name, const std::string& data,
                                  const Json& folder_id);
    bool remove_image(long long image_id);
    // The file of a stored image; nullopt for a name that the store did not hand out.
    std::optional<std::filesystem::path> image_file(std::string_view filename) const;

private:
    void seed();
    void save() const;

    std::filesystem::path dir;
    Json index;
};

// Writes the file under a temporary name and renames it into place, so that a crash leaves either
// the old or the new file. The file is readable by its owner only.
void write_file_atomically(const std::filesystem::path& path, std::string_view data);
