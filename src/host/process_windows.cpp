// Process start-up on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "host/process.hpp"

namespace tarno::host {

void SecureStandardDescriptors() {
    // A drive that is not ready or a write-protected disk fails the file
    // operation with its error code (a checked stop) instead of asking the
    // user in a message box, as the program never waits for anyone.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::_get_osfhandle(fd) < 0) {
            const int opened = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::_dup2(opened, fd);
                ::_close(opened);
            }
        }
    }
}

}  // namespace tarno::host
