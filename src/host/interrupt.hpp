// Interruption by the user (Ctrl-C, and Ctrl-Break where the host has it).
// The signal only sets a flag; the console notices it at its next output and
// ends the run there, as the DOS runtime did.
#pragma once

namespace tarno::host {

// Installs the handlers, and makes a broken pipe on standard output harmless:
// the conversion goes on and keeps its exit code.
void InstallInterruptHandling();
bool InterruptPending();
void ClearInterrupt();
// As if the user pressed Ctrl-C now (for tests driving the run in-process).
void RaiseInterrupt();

}  // namespace tarno::host
