// Compiled as a source of the core by the test core_sees_no_decoders, which passes only when this
// include is not found: the window's process must never reach the image decoders.
#include "imaging/image_decoder.h"
