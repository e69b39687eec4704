// Writes, as PNG, the scaled RGBA pixels that korvelo_convert hands its WebP encoder, so that the
// benchmark can measure the scaling apart from the lossy encoding. Decodes in this process,
// unconfined: for the benchmark's own photos only.

#include "imaging/image_decoder.h"

#include <QImage>
#include <QString>

#include <exception>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "Aufruf: scaled_png QUELLE ZIEL.png\n";
        return 2;
    }
    try {
        const RgbaImage image = decode_scaled_rgba(argv[1], 800);
        const QImage view(image.pixels.data(), image.size.width, image.size.height,
                          image.size.width * 4, QImage::Format_RGBA8888);
        if (!view.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
            std::cerr << "scaled_png: " << argv[2] << " konnte nicht geschrieben werden.\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "scaled_png: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
