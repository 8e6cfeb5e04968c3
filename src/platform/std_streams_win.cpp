#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/std_streams.hpp"

namespace sorvendale::platform {

namespace {

// Bytes go out as written: a line feed stays one byte, as on the other systems, rather than the
// runtime's text mode making it a carriage return and a line feed.
void write_binary(FILE *stream) {
    const int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
}

}  // namespace

// Standard handles are not reused numbers here, and there is no SIGPIPE.
void prepare_std_streams() {
    write_binary(stdout);
    write_binary(stderr);
}

}  // namespace sorvendale::platform
