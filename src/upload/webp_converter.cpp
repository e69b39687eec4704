#include "webp_converter.h"

#include "upload/file_io.h"
#include "upload/image_decoder.h"
#include "upload/webp_encoder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view UPLOAD_DIR_PREFIX = "korvelo_gui_upload_";

std::string platform_error(int error) {
    return std::strerror(error);
}

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_dir(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where QDir::tempPath() and g_get_tmp_dir() look as well: $TMPDIR, else /tmp.
std::string temp_dir() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// mkdtemp creates the directory atomically with mode 0700 under a name nobody could predict.
std::string make_upload_dir() {
    std::string dir = temp_dir() + "/" + std::string(UPLOAD_DIR_PREFIX) + "XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr)
        throw std::runtime_error("Temporäres Verzeichnis konnte nicht angelegt werden: " +
                                 temp_dir() + "\nFehler: " + platform_error(errno));
    return dir;
}

void write_file(const std::string& path, const std::string& bytes) {
    const auto fail = [&](int error) {
        throw std::runtime_error("Datei konnte nicht geschrieben werden: " + path +
                                 "\nFehler: " + platform_error(error));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(errno);
    if (!write_all(fd, bytes)) {
        const int error = errno;
        ::close(fd);
        fail(error);
    }
    if (::close(fd) != 0)
        fail(errno);
}

} // namespace

std::string webp_file_name(std::string_view source_file_name) {
    const auto stem_start = source_file_name.find_first_not_of('.');
    const auto dot = source_file_name.rfind('.');
    const bool has_suffix =
        stem_start != std::string_view::npos && dot != std::string_view::npos && dot > stem_start;
    return std::string(has_suffix ? source_file_name.substr(0, dot) : source_file_name) + ".webp";
}

std::string convert_to_webp(const std::string& source_path, int max_size, int quality) {
    if (max_size < 1 || max_size > 16383)
        throw std::runtime_error("Ungültige maximale Bildgröße: " + std::to_string(max_size));
    if (quality < 0 || quality > 100)
        throw std::runtime_error("Ungültige WebP-Qualität: " + std::to_string(quality));
    struct stat info {};
    if (::stat(source_path.c_str(), &info) != 0)
        throw std::runtime_error("Bild nicht gefunden: " + source_path);

    const std::string dir = make_upload_dir();
    const std::string target = dir + "/" + webp_file_name(file_name(source_path));
    write_file(target, encode_webp(decode_scaled_rgba(source_path, max_size), quality));
    return target;
}

bool remove_upload_dir(const std::string& webp_path) {
    const std::string dir(parent_dir(webp_path));
    if (!file_name(dir).starts_with(UPLOAD_DIR_PREFIX))
        return false;
    if (::unlink(webp_path.c_str()) != 0 && errno != ENOENT)
        return false;
    return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}
