#include <signal.h>

#include <initializer_list>

#include "host/interrupt.hpp"

namespace tarno::host {

namespace {
volatile sig_atomic_t interruptPending = 0;
extern "C" void NoteInterrupt(int) { interruptPending = 1; }

// Whether the process was started with `signal` ignored (nohup does that for
// SIGHUP): such a start asks for it to stay ignored.
bool StartedIgnoring(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}
}  // namespace

void InstallInterruptHandling() {
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Nothing better can be done when the host refuses; the run goes on.
    static_cast<void>(sigaction(SIGINT, &action, nullptr));
    // Being told to end (a shutdown, a service manager) or losing the
    // terminal ends the run as Ctrl-C does: nothing changed, nothing left.
    for (const int signal : {SIGTERM, SIGHUP}) {
        if (!StartedIgnoring(signal)) static_cast<void>(sigaction(signal, &action, nullptr));
    }
    static_cast<void>(signal(SIGPIPE, SIG_IGN));
}

bool InterruptPending() { return interruptPending != 0; }
void ClearInterrupt() { interruptPending = 0; }
void RaiseInterrupt() { interruptPending = 1; }

}  // namespace tarno::host
