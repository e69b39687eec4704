#pragma once

#include <string>

// A WebP that convert_to_webp made, owned: its private folder "korvelo_gui_upload_PID_XXXXXX" goes
// with the last owner, whichever way the upload ends (sent, failed, stopped, or the window gone).
class ConvertedFile {
public:
    explicit ConvertedFile(std::string path) : path_(std::move(path)) {}
    ~ConvertedFile();
    ConvertedFile(const ConvertedFile&) = delete;
    ConvertedFile& operator=(const ConvertedFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
