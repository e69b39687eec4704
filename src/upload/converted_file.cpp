/*
 * Ties the removal of a WebP's upload directory to the destruction of its ConvertedFile.
 */
#include "converted_file.h"

#include "upload/webp_converter.h"

ConvertedFile::~ConvertedFile() {
    remove_upload_dir(path_);
}
