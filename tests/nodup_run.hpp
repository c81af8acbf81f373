// Runs the nodup filter as a user does: with arguments, in a fresh directory,
// with bytes fed through a pipe on standard input (or no pipe at all), and
// reports its status, standard output and standard error.  Also the model of
// the rule the filter is checked against.
#pragma once

#include "harness.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nodup_test {

// A fresh temporary directory, removed with everything in it.
struct Dir : harness::TempDir {
    Dir();
    std::string at(const std::string& name) const { return (path / name).string(); }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    std::vector<std::string> names() const;  // of the entries, sorted
};

using Ran = harness::Ran;

struct Call {
    Call(std::vector<std::string> a, std::optional<std::string> in = std::nullopt, std::vector<std::string> e = {})
        : args(std::move(a)), input(std::move(in)), env(std::move(e))
    {
    }
    std::vector<std::string> args;
    std::optional<std::string> input;  // through a pipe; none: /dev/null (NUL on Windows)
    std::vector<std::string> env;      // more NAME=value
};

// Runs program in dir.
Ran run(const std::string& program, const Dir& dir, const Call& call);
// Runs program in a fresh directory of its own, removed after it.
inline Ran run_in_fresh_dir(const std::string& program, const Call& call)
{
    const Dir dir;
    return run(program, dir, call);
}
// Runs a shell command line in dir, with $NODUP naming the program (not on
// Windows).
Ran shell(const std::string& program, const Dir& dir, const std::string& command);

// The assertions of a run that succeeds: status 0, nothing on standard
// error, exactly the expected standard output; what names it in a failure.
void expect_output(const Ran& r, const std::string& expected, const std::string& what);

// The rule, written plainly: records up to each LF, fields ended by the
// separator, the tail after the last one kept as it is.
std::string model(const std::string& in, std::size_t keep = 3, char separator = ';');

// Random list bytes from a seed, holding every edge: the separator, LF, CR,
// NUL, empty fields, repeats, long fields, long records, maybe no final LF.
std::string random_list(unsigned seed, std::size_t records, char separator = ';');

}  // namespace nodup_test
