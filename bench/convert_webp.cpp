// Runs the program's own conversion on one file and writes the WebP to DST, for the benchmark and
// for trying images by hand. --pre-encode FILE also writes, as PNG, the scaled RGBA pixels that
// the encoder gets, so their quality can be measured apart from the lossy encoding.

#include "upload/image_decoder.h"
#include "upload/webp_converter.h"

#include <QImage>
#include <QString>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

constexpr int MAX_SIZE = 800;

void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!in || !out)
        throw std::runtime_error("Datei konnte nicht geschrieben werden: " + to +
                                 "\nFehler: " + std::strerror(errno));
}

void write_pre_encode_png(const std::string& source, const std::string& png) {
    const RgbaImage image = decode_scaled_rgba(source, MAX_SIZE);
    const QImage view(image.pixels.data(), image.size.width, image.size.height,
                      image.size.width * 4, QImage::Format_RGBA8888);
    if (!view.save(QString::fromLocal8Bit(png.c_str()), "PNG"))
        throw std::runtime_error("Datei konnte nicht geschrieben werden: " + png);
}

void convert(const std::string& source, const std::string& target) {
    const std::string webp = convert_to_webp(source, MAX_SIZE);
    try {
        copy_file(webp, target);
    } catch (...) {
        remove_upload_dir(webp);
        throw;
    }
    remove_upload_dir(webp);
}

} // namespace

int main(int argc, char* argv[]) {
    std::string pre_encode;
    int first = 1;
    if (argc == 5 && std::strcmp(argv[1], "--pre-encode") == 0) {
        pre_encode = argv[2];
        first = 3;
    }
    if (argc - first != 2) {
        std::cerr << "Aufruf: convert_webp [--pre-encode DATEI.png] QUELLE ZIEL.webp\n";
        return 1;
    }
    try {
        convert(argv[first], argv[first + 1]);
        if (!pre_encode.empty())
            write_pre_encode_png(argv[first], pre_encode);
    } catch (const std::exception& error) {
        std::cerr << "convert_webp: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
