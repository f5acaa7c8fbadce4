// Process start-up on this host.
#pragma once

namespace tarno::host {

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were
// closed), so that no file the program opens can land on standard output.
// On Windows it also makes a device error (drive not ready, write-protected
// disk) fail the operation instead of asking the user in a message box.
void SecureStandardDescriptors();

}  // namespace tarno::host
