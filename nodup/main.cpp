// nodup: the rule as a Unix filter.  The story by layer, each using only
// those above it:
//   the kernel (the library nodup_core; no I/O, no environment, no threads)
//     rule.hpp          what the rule is, what a run held;
//     kernel.hpp        the rule, applied to one record after another, in steps:
//                       the scan (list_format.hpp), the table (table.hpp), the
//                       wide way (wide.hpp), the copy (kernel_run.hpp);
//     memory.cpp        buffers and large zeroed blocks;
//   the system
//     process_*.cpp     signals, processors, whether standard error is a terminal;
//     input.cpp         the FILEs, mapped or read, cut into pieces of whole records
//                       (their system calls: input_posix.cpp, input_windows.cpp);
//     output_*.cpp      standard output or -o FILE, replaced only after a whole run;
//   the pipeline
//     parallel.cpp      chunks through the kernel on N threads, put out in order;
//   command_line.cpp    what the user asked for.
// Here: put them together, refuse an output that is an input, read the test
// settings, report progress, the summary and the exit status.
#include "command_line.hpp"
#include "failure.hpp"
#include "input.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The progress line, redrawn in place at most four times a second; in the
// automatic mode only once the run has taken a second, so short runs stay
// quiet, and only on a terminal that the output does not share.  at_once:
// drawn at every update from the start.
class Progress {
public:
    Progress(nodup::ProgressMode mode, std::optional<std::uint64_t> total, bool at_once)
        : on_(mode == nodup::ProgressMode::on ||
              (mode == nodup::ProgressMode::automatic && nodup::progress_terminal())),
          forced_(mode == nodup::ProgressMode::on), at_once_(at_once), total_(total), start_(Clock::now()),
          last_(start_)
    {
    }

    void update(std::uint64_t done)
    {
        if (!on_)
            return;
        const auto now = Clock::now();
        if (!at_once_ &&
            (now - last_ < std::chrono::milliseconds(250) || (!forced_ && now - start_ < std::chrono::seconds(1))))
            return;
        last_ = now;
        draw(done);
    }

    void finish(std::uint64_t done)
    {
        if (!forced_ && !drawn_)
            return;
        draw(done);
        std::fputc('\n', stderr);
    }

    // Ends a line drawn, so that a message can follow on a line of its own.
    void abandon()
    {
        if (drawn_)
            std::fputc('\n', stderr);
        drawn_ = false;
    }

private:
    void draw(std::uint64_t done)
    {
        const double elapsed = seconds_since(start_);
        const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
        std::fprintf(stderr, "\rnodup: %.1f MiB", static_cast<double>(done) / 1048576);
        if (total_ && *total_ != 0) {
            std::fprintf(stderr, " %3.0f%%", 100.0 * static_cast<double>(done) / static_cast<double>(*total_));
            if (rate > 0) {
                const long left = std::lround(static_cast<double>(*total_ - done) / rate);
                std::fprintf(stderr, " %ld:%02ld left", left / 60, left % 60);
            }
        }
        std::fprintf(stderr, " %.1f MiB/s ", rate / 1048576);
        std::fflush(stderr);
        drawn_ = true;
    }

    bool on_;
    bool forced_;
    bool at_once_;
    bool drawn_ = false;
    std::optional<std::uint64_t> total_;
    Clock::time_point start_;
    Clock::time_point last_;
};

// Test-only: NODUP_TEST_CHUNK_SIZE sets the chunk size in bytes, so that a
// small input is cut at many places.
std::size_t chunk_size()
{
    if (const char* text = std::getenv("NODUP_TEST_CHUNK_SIZE")) {
        const long long n = std::atoll(text);
        if (n > 0)
            return static_cast<std::size_t>(std::min(n, 1ll << 30));
    }
    return std::size_t{1} << 20;
}

// Test-only: NODUP_TEST_PROGRESS_AT_ONCE=1 draws the progress line after
// every chunk from the start, so that a short run shows where it goes.
bool progress_at_once()
{
    const char* text = std::getenv("NODUP_TEST_PROGRESS_AT_ONCE");
    return text && std::strcmp(text, "1") == 0;
}

// Test-only: NODUP_TEST_WIDE_LIMIT sets the length from which a record is
// never done the wide way, so that records of some hundred kilobytes take
// the way of longer ones.
nodup::KernelLimits kernel_limits()
{
    nodup::KernelLimits limits;
    if (const char* text = std::getenv("NODUP_TEST_WIDE_LIMIT")) {
        const long long n = std::atoll(text);
        if (n > 0 && static_cast<std::uint64_t>(n) < limits.wide_limit)
            limits.wide_limit = static_cast<std::uint64_t>(n);
    }
    return limits;
}

// Test-only: NODUP_TEST_SCAN (portable, avx2, avx512) asks for the scan of
// those vectors where the processor has them, so that each can be timed and
// tested on one machine.
nodup::Scan scan()
{
    if (const char* text = std::getenv("NODUP_TEST_SCAN"))
        for (const nodup::Scan s : {nodup::Scan::portable, nodup::Scan::avx2, nodup::Scan::avx512})
            if (std::strcmp(text, nodup::scan_name(s)) == 0 && nodup::scan_available(s))
                return s;
    return nodup::best_scan();
}

// Appending to (or writing over) a file that is being read would read back
// its own output or clobber what is still to be read.  An empty one too:
// `nodup f g > g` finds g empty at the start, and holding f's output when
// it is reached.
void refuse_output_that_is_input(const std::optional<std::string>& path, const nodup::Input& input)
{
    const std::optional<nodup::FileId> file = nodup::output_file(path);
    if (file && input.contains(*file))
        throw nodup::Failure(path ? *path : "standard output", "is also an input");
}

}  // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    nodup::hold_standard_descriptors();
#endif
    nodup::Options options;
    try {
        options = nodup::parse_command_line(argc, argv);
    } catch (const nodup::UsageError& e) {
        std::fputs(e.message.c_str(), stderr);
        return 2;
    }
    if (options.help || options.version) {
        std::fputs(options.help ? nodup::help_text : nodup::version_text().c_str(), stdout);
        if (std::fflush(stdout) == 0 && !std::ferror(stdout))
            return 0;
        std::fprintf(stderr, "nodup: standard output: %s\n", std::strerror(errno));
        return 1;
    }

    const auto start = Clock::now();
    nodup::catch_signals();
    std::optional<Progress> progress;
    auto fault = [&](const std::string& message) {
        if (progress)
            progress->abandon();
        std::fprintf(stderr, "nodup: %s\n", message.c_str());
        return 1;
    };
    try {
        nodup::Input input(options.files, chunk_size(), options.reading, options.rule.separator);
        if (options.part) {
            if (const std::string* name = input.not_regular())
                nodup::usage_error("--part: " + *name + " is not a regular file");
            input.select_part(options.part->k, options.part->n);
        }
        const unsigned jobs = options.jobs ? options.jobs : nodup::usable_processors();
        // A mapped output pays a page fault per page, and each fault more
        // than a write of the same bytes costs (256 MiB on tmpfs: about
        // 0.19 s of system time mapped, 0.12 s written); but the workers
        // take the faults side by side, where one writer makes every write.
        // So the output is mapped only for many threads (256 MiB, -o, the
        // time written over the time mapped: -j 4 0.77, -j 7 1.04, -j 8
        // 1.10, -j 15 1.16).
        constexpr unsigned mapped_from = 8;
        refuse_output_that_is_input(options.output, input);
        nodup::Output output(options.output, jobs >= mapped_from ? input.total() : std::nullopt);
        progress.emplace(options.progress, input.total(), progress_at_once());
        nodup::Plan plan;
        plan.rule = options.rule;
        plan.reading = options.reading;
        plan.limits = kernel_limits();
        plan.scan = scan();
        plan.jobs = jobs;
        plan.fewer_jobs = options.jobs == 0;
        plan.progress = [&](std::uint64_t done) { progress->update(done); };
        const nodup::Totals t = nodup::run(input, output, plan);
        progress->finish(t.bytes_in);
        if (options.stats)
            std::fprintf(stderr,
                         "nodup: %" PRIu64 " records, %" PRIu64 " candidate fields, %" PRIu64 " blanked, %" PRIu64
                         " bytes in, %" PRIu64 " bytes out, %.3f s\n",
                         t.counts.records, t.counts.candidates, t.counts.blanked, t.bytes_in, t.bytes_out,
                         seconds_since(start));
    } catch (const nodup::Failure& f) {
        return fault(f.name.empty() ? f.reason : f.name + ": " + f.reason);
    } catch (const nodup::UsageError& e) {
        std::fputs(e.message.c_str(), stderr);
        return 2;
    } catch (const nodup::ClosedPipe&) {
        return 1;
    } catch (const std::bad_alloc&) {  // a record longer than the memory to hold it
        return fault(std::strerror(ENOMEM));
    }
    return 0;
}
