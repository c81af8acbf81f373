// The command line: options and FILE operands, as coreutils reads them
// (short options may be joined, long ones abbreviated, options and operands
// mixed; "--" ends the options and "-" is standard input).
#pragma once

#include "rule.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nodup {

enum class ProgressMode { automatic, on, off };

struct Options {
    std::vector<std::string> files;     // never empty: "-" when none were given
    std::optional<std::string> output;  // -o
    unsigned jobs = 0;                  // 0: the processors this process may use
    Rule rule;
    bool stats = false;
    ProgressMode progress = ProgressMode::automatic;
    bool help = false;
    bool version = false;
};

// Throws UsageError with the message for a bad option or value.
struct UsageError {
    std::string message;
};
Options parse_command_line(int argc, char** argv);

extern const char* const usage_line;
extern const char* const help_text;
std::string version_text();

}  // namespace nodup
