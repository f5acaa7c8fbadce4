/*
 * Opens /dev/null on whichever of descriptors 0 to 2 is closed.
 */
#include <fcntl.h>
#include <unistd.h>

#include "host/process.hpp"

namespace tarno::host {

void SecureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // open takes the lowest free number, normally fd itself; closing that would undo the
            // work.
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

}  // namespace tarno::host
