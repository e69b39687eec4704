// Compiled as a source of the pictures by the test pictures_see_no_uploads, which passes only when
// this include is not found: the pictures reach the helper without the upload library.
#include "upload/upload_worker.h"
