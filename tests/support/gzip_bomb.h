#pragma once

#include <cstddef>
#include <string>

// A gzip stream of size zero bytes, made piece by piece so that the test never holds them: a small
// body that inflates far beyond any limit.
std::string gzip_of_zeros(std::size_t size);

// A PNG of width × height black RGB pixels, Adam7-interlaced where asked, whose pixel data is
// made the same way: a file of a few hundred KiB for a picture of hundreds of MiB.
std::string png_of_zeros(int width, int height, bool interlaced);
