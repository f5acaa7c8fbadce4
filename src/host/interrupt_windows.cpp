// Interruption on Windows: Ctrl-C and Ctrl-Break reach the process as console
// control events, handled on a thread of their own; the handler only sets the
// flag, and the console ends the run at its next output.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "host/interrupt.hpp"

namespace tarno::host {

namespace {

std::atomic<bool> interruptPending{false};

// How long a closing console, a logoff or a shutdown waits for the run to
// end as Ctrl-C ends it, before the system ends the process itself (it gives
// about five seconds).
constexpr DWORD EndingGrace = 4500;

BOOL WINAPI NoteInterrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interruptPending = true;
        return TRUE;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The console window closes, or the user logs off, or the system
        // shuts down: the run ends as for Ctrl-C, with nothing changed and
        // its temporary files removed. The process ends with the run (or,
        // should it be stuck, when the system ends it after this returns).
        interruptPending = true;
        ::Sleep(EndingGrace);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void InstallInterruptHandling() {
    // A process started in a new process group has Ctrl-C switched off; it
    // is switched on again, as the user expects it to work.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
    // There is no SIGPIPE here: a write to a closed pipe fails, and console
    // output ignores that failure.
}

bool InterruptPending() { return interruptPending; }
void ClearInterrupt() { interruptPending = false; }
void RaiseInterrupt() { interruptPending = true; }

}  // namespace tarno::host
