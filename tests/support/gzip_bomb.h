#pragma once

#include <cstddef>
#include <string>

// A gzip stream of size zero bytes, made piece by piece so that the test never holds them: a small
// body that inflates far beyond any limit.
std::string gzip_of_zeros(std::size_t size);
