// The console's system calls on POSIX hosts: bytes on descriptors. There is
// no console screen here; terminals take the ANSI sequences.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "host/console_screen.hpp"

namespace tarno::host {

long WriteToDescriptorOnce(int descriptor, std::string_view bytes) {
    return static_cast<long>(::write(descriptor, bytes.data(), bytes.size()));
}

std::string Utf8FromHostText(std::string_view hostText) { return std::string(hostText); }

int CloseDescriptor(int descriptor) { return ::close(descriptor); }

void IgnoreClosedPipeSignal() { static_cast<void>(::signal(SIGPIPE, SIG_IGN)); }

bool DescriptorIsOpen(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

bool IsTerminal(int descriptor) { return ::isatty(descriptor) != 0; }

bool ScreenBehind(int) { return false; }
void AttachScreen(int, ConsoleMode) {}
void DetachScreen() {}
void ScreenWrite(std::string_view, ConsoleAttribute) {}
void ScreenWriteUtf8Line(std::string_view) {}
void ScreenLineEnd() {}
void ScreenClear() {}
void ScreenFlush() {}
void ScreenWriteErrorLine(std::string_view) {}

}  // namespace tarno::host
