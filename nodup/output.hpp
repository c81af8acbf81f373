// The output: standard output, or the FILE of -o.  An absent or regular FILE
// is written as a temporary file in its directory, with the old FILE's
// permissions, and renamed over FILE only by finish(); anything else (a
// device, a pipe) is written directly.  When the most bytes that can come
// out are known in advance, the temporary is sized to that bound and mapped,
// and the threads copy their results into it side by side; finish() cuts it
// to the bytes really placed.  On Windows (output_windows.cpp) nothing is
// mapped, and MoveFileExW puts the temporary in FILE's place.
#pragma once

#include "input.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace nodup {

// The identity of the regular file an output goes into as it stands before
// the run (path empty: standard output); nothing when the output is no
// regular file or none yet.
std::optional<FileId> output_file(const std::optional<std::string>& path);

class Output {
public:
    // path empty: standard output.  Throws Failure.
    Output(const std::optional<std::string>& path, std::optional<std::uint64_t> bound);
    ~Output();  // removes a temporary that was not finished
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Where the bytes go when the output is mapped, else null.
    char* mapping() const { return map_; }
    // Appends bytes, in order (not mapped).  Throws Failure, or ClosedPipe
    // when the reader of a pipe is gone.
    void write(const char* bytes, std::size_t size);
    // Ends the output: size is the number of bytes placed into the mapping.
    void finish(std::uint64_t size);

private:
    std::string name_;    // as shown in messages
    std::string target_;  // the file a temporary replaces
    std::string temp_;    // empty: writing directly
    int fd_ = 1;
    char* map_ = nullptr;
    std::size_t map_size_ = 0;
};

}  // namespace nodup
