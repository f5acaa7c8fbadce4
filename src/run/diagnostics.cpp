#include "run/diagnostics.hpp"

#include <string>

#include "host/console_output.hpp"

namespace tarno {

void Tell(std::string_view utf8) { host::WriteStandardErrorLine("tarno: " + std::string(utf8)); }

}  // namespace tarno
