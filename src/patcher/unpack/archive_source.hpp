#pragma once
#include <zip.h>

namespace kivo {

// A libzip source over an open file that reads through a 1 MiB window with pread. libzip reads entry
// data in small pieces and seeks before each one; through a stdio stream every seek throws the stream's
// buffer away, so a package cost one 4 KiB read and one lseek per piece. Takes ownership of `fd` on
// success; nothing on failure (the caller closes it).
zip_source_t* windowed_file_source(int fd, zip_error_t* error);

}  // namespace kivo
