// How the parts of nodup report a fault: the name it concerns (a file as the
// user gave it, "standard input", "standard output") and the system's error
// number, or a text of its own.  main prints "nodup: NAME: reason".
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

// The reader of standard output went away: end quietly, as filters do.
struct ClosedPipe {};

}  // namespace nodup
