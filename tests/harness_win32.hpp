// What the Windows side of the harness adds to harness.hpp.
#pragma once

#include <string>

namespace harness {

// The standard error bytes of the last run() as the program wrote them:
// on Windows a text stream, whose every LF arrives as CR LF.
const std::string& raw_err_of_last_run();

} // namespace harness
