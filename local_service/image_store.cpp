/*
 * Holds the account as one JSON tree, read once at construction or seeded, and answers queries
 * from memory. Changes to the account alter the tree first and then rewrite the whole index
 * through save() and write_file_atomically(). Image bytes live outside the tree, one file per
 * record, tied to it by a random file name. Adding writes the file before its record, and removing
 * drops the record before the file, so an interruption leaves at worst a stray file, not a record
 * without a picture.
 */
#include "image_store.h"

#include "base/file_io.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads errno itself, so callers must reach it with the errno of the failed call still in place.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

} // namespace

void write_file_atomically(const fs::path& path, std::string_view data) {
    // The temporary file sits in the target's own directory because rename() replaces a file in
    // one step only within one file system. mkstemp() overwrites the six X in place, which is why
    // the string must be writable, and creates the file with mode 0600.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        fail("Kann nicht schreiben:", path);
    // fsync() comes before the rename; otherwise a power failure could leave the new name pointing
    // at data that never reached the disk.
    const bool ok = write_all(fd, data) && ::fsync(fd) == 0;
    // close() stands first in the condition so that the descriptor is released whether or not the
    // writing succeeded. The rename is reached only if everything before it went well.
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        // unlink() may set errno itself, so the cause is kept and put back for fail().
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        fail("Kann nicht schreiben:", path);
    }
}

namespace {

// Gives two digits a byte: 0xa7 becomes "a7", and 16 bytes become 32 characters.
std::string random_hex(std::size_t bytes) {
    std::random_device random;
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned byte = random() & 0xffu;
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 0xfu];
    }
    return text;
}

std::string now_utc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    // The formatted time takes 20 characters and a terminating zero, so 32 are enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The length is tested first because compare(8, ...) throws when the data is shorter than 8 bytes.
// WebPGetInfo() then reads the header and fills width and height, which mean something only when
// the result is true.
bool is_webp(const std::string& data, int& width, int& height) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    return data.size() >= 12 && data.compare(0, 4, "RIFF") == 0 &&
           data.compare(8, 4, "WEBP") == 0 && WebPGetInfo(bytes, data.size(), &width, &height) != 0;
}

// A small two-coloured picture for the demo account.
std::string demo_webp(std::uint32_t top, std::uint32_t bottom) {
    constexpr int width = 48;
    constexpr int height = 32;
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The border between the colours is notched: columns 0 to 5 of each twelve keep the
            // top colour for y < 17, columns 6 to 11 for y < 15.
            const std::uint32_t colour = y < height / 2 + (x % 12 < 6 ? 1 : -1) ? top : bottom;
            // The casts keep the lowest 8 bits, so 0x3d8bd9 gives red 0x3d, green 0x8b and blue
            // 0xd9. Alpha is fully opaque.
            rgba.insert(rgba.end(), {std::uint8_t(colour >> 16), std::uint8_t(colour >> 8),
                                     std::uint8_t(colour), 255});
        }
    std::uint8_t* output = nullptr;
    // The stride is in bytes, four a pixel. The encoder allocates the output, which must go back
    // through WebPFree() once it has been copied.
    const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 80.0f, &output);
    std::string webp(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    if (size == 0)
        throw std::runtime_error("WebP-Kodierung der Demobilder fehlgeschlagen");
    return webp;
}

} // namespace

ImageStore::ImageStore(fs::path data_dir) : dir(std::move(data_dir)) {
    fs::create_directories(dir / "images");
    fs::permissions(dir, fs::perms::owner_all);
    std::ifstream file(dir / "index.json", std::ios::binary);
    if (!file) {
        seed();
        return;
    }
    // Broken JSON throws here and leaves the file as it was.
    index = Json::parse(file);
    // The const methods use index[key], which nlohmann does not allow for a missing key, so the
    // top-level keys are checked once here. The contents of the single records are not checked.
    for (const char* key : {"api_key", "api_key_name", "user", "next_folder_id", "next_image_id",
                            "folders", "images"})
        if (!index.is_object() || !index.contains(key))
            throw std::runtime_error((dir / "index.json").string() + " ist unvollständig: " + key +
                                     " fehlt");
}

void ImageStore::seed() {
    index = {{"api_key", random_hex(24)},
             {"api_key_name", "Demo-Schlüssel"},
             {"user", {{"id", 1}, {"username", "demo"}, {"email", "demo@localhost"}}},
             {"next_folder_id", 1},
             {"next_image_id", 1},
             {"folders", Json::array()},
             {"images", Json::array()}};
    // The folders get the ids 1, 2 and 3 in this order, and the add_image() calls below rely on
    // that: two pictures go into "Urlaub", one into "Screenshots", and "Blog" stays empty.
    for (const char* name : {"Urlaub", "Screenshots", "Blog"}) {
        const long long id = index["next_folder_id"].get<long long>();
        index["folders"].push_back({{"id", id}, {"name", name}, {"created_at", now_utc()}});
        index["next_folder_id"] = id + 1;
    }
    add_image("Strand.jpg", demo_webp(0x3d8bd9, 0xe8c27a), 1);
    add_image("Berge.png", demo_webp(0x9ccbe8, 0x4f6b3a), 1);
    add_image("Fenster.png", demo_webp(0xf0f0f0, 0x2b3a55), 2);
    save();
}

void ImageStore::save() const {
    write_file_atomically(dir / "index.json", index.dump(2) + "\n");
}

const std::string& ImageStore::api_key() const {
    return index["api_key"].get_ref<const std::string&>();
}

void ImageStore::set_api_key(const std::string& key) {
    index["api_key"] = key;
    save();
}

Json ImageStore::account() const {
    long long bytes = 0;
    for (const Json& image : index["images"])
        bytes += image["size_bytes"].get<long long>();
    // Rounds to two decimals: 300,000 bytes are 0.286 MB, which becomes 29 hundredths and so 0.29.
    const double megabytes = std::round(double(bytes) / (1024.0 * 1024.0) * 100.0) / 100.0;
    return {{"user", index["user"]},
            {"api_key", {{"name", index["api_key_name"]}}},
            {"stats",
             {{"images", index["images"].size()},
              {"folders", index["folders"].size()},
              {"storage_mb", megabytes}}}};
}

Json ImageStore::folders() const {
    Json folders = Json::array();
    for (const Json& folder : index["folders"]) {
        // Counted afresh on each call, so there is no stored counter to keep in step. Images whose
        // folder_id is null count for no folder.
        const auto count =
            std::count_if(index["images"].begin(), index["images"].end(),
                          [&](const Json& image) { return image["folder_id"] == folder["id"]; });
        folders.push_back({{"id", folder["id"]},
                           {"name", folder["name"]},
                           {"image_count", count},
                           {"created_at", folder["created_at"]}});
    }
    return folders;
}

std::optional<Json> ImageStore::folder_id(std::string_view text) const {
    long long id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text must be a number: "2" is accepted, while "2x", an empty text and a number too
    // large for long long are not.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    for (const Json& folder : index["folders"])
        if (folder["id"] == id)
            return folder["id"];
    return std::nullopt;
}

Json ImageStore::images(const Json& folder_id) const {
    Json images = Json::array();
    // New records are appended, so walking backwards gives the newest first.
    for (auto it = index["images"].rbegin(); it != index["images"].rend(); ++it)
        if (folder_id.is_null() || (*it)["folder_id"] == folder_id)
            images.push_back(*it);
    return images;
}

std::optional<Json> ImageStore::add_image(const std::string& original_name, const std::string& data,
                                          const Json& folder_id) {
    int width = 0;
    int height = 0;
    // Tested before anything is written, so refused data leaves neither a file nor a used id.
    if (!is_webp(data, width, height))
        return std::nullopt;
    const std::string filename = random_hex(16) + ".webp";
    write_file_atomically(dir / "images" / filename, data);

    const long long id = index["next_image_id"].get<long long>();
    Json image = {{"id", id},
                  {"original_name", original_name},
                  {"filename", filename},
                  {"size_bytes", data.size()},
                  {"width", width},
                  {"height", height},
                  {"folder_id", folder_id},
                  {"created_at", now_utc()}};
    index["images"].push_back(image);
    // The counter only rises and is saved with the index, so the id of a deleted image is not
    // given out again.
    index["next_image_id"] = id + 1;
    save();
    return image;
}

bool ImageStore::remove_image(long long image_id) {
    Json& images = index["images"];
    const auto it = std::find_if(images.begin(), images.end(),
                                 [&](const Json& image) { return image["id"] == image_id; });
    if (it == images.end())
        return false;
    // The path is built before erase(), which invalidates the iterator and destroys the record.
    const fs::path file = dir / "images" / (*it)["filename"].get<std::string>();
    images.erase(it);
    save();
    std::error_code ignored;
    // A failure to delete is ignored: the record is already gone, so the image counts as removed
    // either way.
    fs::remove(file, ignored);
    return true;
}

std::optional<fs::path> ImageStore::image_file(std::string_view filename) const {
    // A name becomes a path only if it equals one in a record, so text from a request cannot reach
    // other files.
    for (const Json& image : index["images"])
        if (image["filename"] == filename)
            return dir / "images" / std::string(filename);
    return std::nullopt;
}
