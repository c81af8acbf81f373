/*
 * Carries bytes between a test and the filter: input goes in through a file, a pipe or a shell
 * command, and status, output and errors come back for comparison. The launching is left to the
 * harness, and the two launchers here are built only off Windows. Expected output comes from the
 * harness's own rule, so random lists can be judged without stored results.
 */
#include "nodup_run.hpp"

#include "harness.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace nodup_test {

Dir::Dir() : TempDir("nodup-filter") {}

void Dir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream f(path / name, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream bad too, so this one check covers both opening and writing.
    if (!f)
        throw std::runtime_error("cannot write " + name);
}

std::string Dir::read(const std::string& name) const
{
    std::ifstream f(path / name, std::ios::binary);
    std::ostringstream s;
    // A missing file gives an empty string here, the same as an empty one.
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> Dir::names() const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
Ran run(const std::string& program, const Dir& dir, const Call& call)
{
    harness::Launch how;
    how.args = call.args;
    how.input = call.input;
    how.env = call.env;
    return harness::launch(program, dir.path, how);
}

Ran shell(const std::string& program, const Dir& dir, const std::string& command)
{
    harness::Launch how;
    how.args = {"-c", command};
    how.env = {"NODUP=" + program};
    return harness::launch("/bin/sh", dir.path, how);
}
#endif

void expect_output(const Ran& r, const std::string& expected, const std::string& what)
{
    // EXPECT rather than ASSERT, so one failing run reports status, errors and output together.
    EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.out, expected) << what << "\n" << harness::difference(r.out, expected);
}

std::string model(const std::string& in, std::size_t keep, char separator)
{
    harness::Model rule;
    rule.tail_kept = true;
    rule.lf_added = false;
    rule.leading = keep;
    rule.separator = separator;
    return harness::blank_repeats(in, rule);
}

std::string random_list(unsigned seed, std::size_t records, char separator)
{
    harness::Random random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    const std::string alphabet = std::string("ab") + separator + "\r\n" + std::string(1, '\0') + "\xff";
    std::string out;
    for (std::size_t r = 0; r < records; r++) {
        // One record in ten has 200 to 599 fields, the others 0 to 13.
        const unsigned fields = pick(10) == 0 ? 200 + pick(400) : pick(14);
        std::vector<std::string> made;
        for (unsigned f = 0; f < fields; f++) {
            std::string field;
            const unsigned kind = pick(10);
            if (kind < 4 && !made.empty()) {
                field = made[pick(static_cast<unsigned>(made.size()))];  // a repeat
            } else if (kind < 5) {
                // empty
            } else {
                const unsigned size = pick(8) == 0 ? 9 + pick(40) : pick(18);
                for (unsigned i = 0; i < size; i++) {
                    char c = alphabet[pick(static_cast<unsigned>(alphabet.size()))];
                    // Either byte would split the field, and a later repeat of it would not be one
                    // field.
                    if (c == separator || c == '\n')
                        c = 'c';
                    field += pick(3) == 0 ? c : static_cast<char>('a' + pick(3));
                }
            }
            // Leading fields are stored too, so a candidate may equal a field that is only kept.
            made.push_back(field);
            out += field + separator;
        }
        // The length 6 carries the NUL and the x after it into the string.
        if (pick(3) == 0)
            out += pick(2) ? std::string("\r") : std::string("tail\0x", 6);
        out += '\n';
    }
    // Odd seeds only.
    if (seed % 2 && !out.empty())
        out.pop_back();  // no final LF
    return out;
}

}  // namespace nodup_test
