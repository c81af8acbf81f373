// What the Windows side of nodup_run adds to nodup_run.hpp.
#pragma once

#include "nodup_run.hpp"

#include <string>

namespace nodup_test {

// As run(), with the file name of dir as standard input instead of a pipe.
Ran run_on_file(const std::string& program, const Dir& dir, const Call& call, const std::string& name);

}  // namespace nodup_test
