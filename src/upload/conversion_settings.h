#pragma once

// How every upload is converted: the longest side of the WebP in pixels and its quality.
struct ConversionSettings {
    int max_size = 800;
    int quality = 82;
};
