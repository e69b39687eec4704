// Linked into every test executable: conversions in tests run the helper of this build tree,
// which is not beside the test executables.
#include "helper/helper_program.h"

namespace {

const bool converter_chosen = [] {
    set_converter_path(KORVELO_CONVERT);
    return true;
}();

} // namespace
