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

BOOL WINAPI NoteInterrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interruptPending = true;
        return TRUE;
    }
    // Closing the console window, logging off, shutting down: the default
    // (the process ends; staged files are left as temporary files and the
    // old ProBoard files stay intact).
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
