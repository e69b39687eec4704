#include "temp_dir.h"

#include "base/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view PREFIXES[] = {UPLOAD_DIR_PREFIX, PASTE_DIR_PREFIX, PICTURE_DIR_PREFIX};
// mkdtemp's part: six letters or digits.
constexpr std::size_t RANDOM_PART = 6;

// The locks this process holds on its folders, by path. Never destroyed: a folder may still be
// removed while the program ends.
struct HeldFolders {
    std::mutex mutex;
    std::map<std::string, int> locks;
};

HeldFolders& held_folders() {
    static auto* const held = new HeldFolders;
    return *held;
}

[[noreturn]] void fail_make(int error) {
    throw std::runtime_error("Temporärer Ordner konnte nicht angelegt werden: " + temp_dir() +
                             "\nFehler: " + std::strerror(error));
}

// The process named in a folder name of make_private_temp_dir's, or 0 when the name is none.
pid_t owner_in_name(std::string_view name) {
    const auto prefix = std::find_if(std::begin(PREFIXES), std::end(PREFIXES),
                                     [name](std::string_view p) { return name.starts_with(p); });
    if (prefix == std::end(PREFIXES))
        return 0;
    name.remove_prefix(prefix->size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    const std::string_view rest(end, std::size_t(name.data() + name.size() - end));
    if (error != std::errc() || pid <= 0 || name[0] == '0' || rest.size() != 1 + RANDOM_PART ||
        rest[0] != '_' || !std::all_of(rest.begin() + 1, rest.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }))
        return 0;
    return pid;
}

// Whether the process runs, in this process's view; one of another user's runs too. A folder
// whose process id was given to another process since stays until a later start.
bool runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The names in the folder open at fd, but "." and "..".
std::vector<std::string> names_in(int fd) {
    std::vector<std::string> names;
    const int listing_fd = ::dup(fd);
    DIR* const listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        if (listing_fd >= 0)
            ::close(listing_fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// Removes the folder name in the temporary directory open at root when it is a folder of the
// user's, no process holds it, and nothing in it is a folder.
bool remove_stale(int root, const std::string& name) {
    const Descriptor dir(
        ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (dir.get() < 0 || ::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    const std::vector<std::string> entries = names_in(dir.get());
    for (const std::string& entry : entries) {
        if (::fstatat(dir.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode))
            return false;
    }
    // Links among the files go themselves, never what they point to.
    for (const std::string& entry : entries)
        ::unlinkat(dir.get(), entry.c_str(), 0);
    return ::unlinkat(root, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

std::string temp_dir() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string make_private_temp_dir(std::string_view prefix) {
    // mkdtemp creates the directory atomically with mode 0700.
    std::string dir = temp_dir() + "/" + std::string(prefix) + std::to_string(::getpid()) + "_" +
                      std::string(RANDOM_PART, 'X');
    if (::mkdtemp(dir.data()) == nullptr)
        fail_make(errno);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::rmdir(dir.c_str());
        fail_make(error);
    }
    HeldFolders& held = held_folders();
    const std::lock_guard lock(held.mutex);
    held.locks[dir] = fd;
    return dir;
}

bool remove_private_temp_dir(const std::string& dir) {
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT)
        return false;
    HeldFolders& held = held_folders();
    const std::lock_guard lock(held.mutex);
    if (const auto lock_of = held.locks.find(dir); lock_of != held.locks.end()) {
        ::close(lock_of->second);
        held.locks.erase(lock_of);
    }
    return true;
}

int remove_stale_temp_dirs() {
    const Descriptor root(::open(temp_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return 0;
    int removed = 0;
    for (const std::string& name : names_in(root.get())) {
        const pid_t owner = owner_in_name(name);
        if (owner > 0 && !runs(owner) && remove_stale(root.get(), name))
            ++removed;
    }
    return removed;
}
