// Converts one image with the helper named on the command line, as the window's process does, or
// keeps a helper waiting for a job until it is ended:
//
//     conversion_runner HELPER IMAGE
//     conversion_runner HELPER
//
// Tests kill it while the helper runs or waits, to see that the helper does not outlive it.

#include "helper/helper_program.h"
#include "helper/waiting_helper.h"
#include "upload/webp_converter.h"

#include <exception>
#include <iostream>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3)
        return 2;
    set_converter_path(argv[1]);
    if (argc == 2) {
        WaitingHelper::of(WaitingHelper::Mode::Webp).prepare();
        std::cout << "bereit" << std::endl;
        ::pause();
        return 0;
    }
    try {
        std::cout << convert_to_webp(argv[2]) << std::endl;
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
        return 1;
    }
    return 0;
}
