// Converts one image with the helper named on the command line, as the window's process does:
//
//     conversion_runner HELPER IMAGE
//
// Tests kill it while the helper runs, to see that the helper does not outlive it.

#include "upload/webp_converter.h"

#include <exception>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 3)
        return 2;
    set_converter_path(argv[1]);
    try {
        std::cout << convert_to_webp(argv[2]) << std::endl;
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
        return 1;
    }
    return 0;
}
