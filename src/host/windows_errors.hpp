// Windows system error codes (internal to the Windows host files).
#pragma once

#include "host/dos_errors.hpp"

namespace tarno::host {

// Maps a Windows system error code (GetLastError()) onto its DOS error
// number.
int DosErrorFromWindows(unsigned long systemError);
// The system's words for a Windows system error code.
std::string WindowsReason(unsigned long systemError);
[[noreturn]] void ThrowWindowsError(unsigned long systemError, std::string_view operation = {},
                                    std::string_view path = {});

}  // namespace tarno::host
