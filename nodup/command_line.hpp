// The command line: options and FILE operands, as coreutils reads them
// (short options may be joined, long ones abbreviated, options and operands
// mixed; "--" ends the options and "-" is standard input).
#pragma once

#include "delimited.hpp"
#include "rule.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nodup {

enum class ProgressMode { automatic, on, off };

// --part K/N: the K-th of N parts of the FILEs (1 <= K <= N).
struct Part {
    std::uint64_t k = 1;
    std::uint64_t n = 1;
};

struct Options {
    std::vector<std::string> files;     // never empty: "-" when none were given
    std::optional<std::string> output;  // -o
    unsigned jobs = 0;                  // 0: the processors this process may use
    Rule rule;
    Reading reading;  // --csv, --tsv, --lazy-quotes, --header
    bool stats = false;
    ProgressMode progress = ProgressMode::automatic;
    std::optional<Part> part;
    bool help = false;
    bool version = false;
};

// Throws UsageError with the message for a bad option or value.
struct UsageError {
    std::string message;
};
Options parse_command_line(int argc, char** argv);
// Throws the UsageError of this complaint, told as those of the options are.
[[noreturn]] void usage_error(const std::string& what);

extern const char* const usage_line;
extern const char* const help_text;
std::string version_text();

}  // namespace nodup
