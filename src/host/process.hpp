// Process start-up on this host.
#pragma once

namespace tarno::host {

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were
// closed), so that no file the program opens can land on standard output.
void SecureStandardDescriptors();

}  // namespace tarno::host
