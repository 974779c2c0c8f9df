/*
 * Tests the string itself before querying the path's attributes.
 */
#include "ui/usable_file.h"

#include <string.h>

#include "platform/system/files.h"

int IsUsableFile(const char *path) {
    unsigned attributes;
    // `>=` leaves room for the terminating NUL.
    if (!*path || strlen(path) >= PATH_BUFFER || !GetPathAttributes(path, &attributes))
        return 0;
    return (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}
