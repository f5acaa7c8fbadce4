#include <signal.h>

#include "host/interrupt.hpp"

namespace tarno::host {

namespace {
volatile sig_atomic_t interruptPending = 0;
extern "C" void NoteInterrupt(int) { interruptPending = 1; }
}  // namespace

void InstallInterruptHandling() {
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Nothing better can be done when the host refuses; the run goes on.
    static_cast<void>(sigaction(SIGINT, &action, nullptr));
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
}

bool InterruptPending() { return interruptPending != 0; }
void ClearInterrupt() { interruptPending = 0; }
void RaiseInterrupt() { interruptPending = 1; }

}  // namespace tarno::host
