// How the parts of nodup report a fault: the name it concerns (a file as the
// user gave it, "standard input", "standard output") and the system's error
// number, or a text of its own.  main prints "nodup: NAME: reason", or
// "nodup: reason" when the name is empty.
#pragma once

#include <cstring>
#include <string>

namespace nodup {

struct Failure {
    std::string name;
    std::string reason;

    Failure(std::string what, int error) : name(std::move(what)), reason(std::strerror(error)) {}
    Failure(std::string what, std::string why) : name(std::move(what)), reason(std::move(why)) {}
};

// The reason of the Failure of no name told when a regular file holds fewer
// bytes than it did at the start of the run.
inline constexpr const char* input_shrank = "an input file shrank while it was read";

// The reader of standard output went away: end quietly, as filters do.
struct ClosedPipe {};

}  // namespace nodup
