#include "parallel.hpp"

#include "failure.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace nodup {
namespace {

// The kernel of each thread: the list format's, or that of CSV and TSV.
class Rules {
public:
    Rules(const Plan& plan, const HashKey& key) : list_(make_kernel(plan.rule, key, plan.limits, plan.scan))
    {
        if (plan.reading.format != Format::list) {
            exact_.emplace(plan.rule, plan.reading, key);
            keyed_ = plan.rule.folding.any();  // keys are made by the exact way only
            delimited_ = make_delimited_kernel(plan.rule, plan.reading, key, plan.limits, plan.scan);
        }
    }

    // The chunk's records into out (room for c.size bytes); the bytes written.
    std::size_t run(Chunk& c, char* out, Counts& counts)
    {
        const Records& in = c.in;
        c.fault.reset();
        if (delimited_) {
            // a chunk with header records or what may be a fault, or one
            // compared by keys: the way that stops at the faulty record and
            // tells what is wrong
            if (in.place.header != 0 || in.place.suspect || keyed_)
                return exact_->run(in.data, in.size, in.place, out, counts, c.fault);
            const std::size_t bom =
                in.place.file_start && in.size >= 3 && std::memcmp(in.data, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
            std::memcpy(out, in.data, bom);
            delimited::fault_seen = false;
            Counts held;
            const std::size_t n = bom + delimited_->run(in.data + bom, in.size - bom, out + bom, held);
            if (delimited::fault_seen)
                return exact_->run(in.data, in.size, in.place, out, counts, c.fault);
            counts += held;
            return n;
        }
        std::size_t passed = 0;  // the header records, unchanged
        for (std::uint64_t n = 0; n < in.place.header && passed < in.size; n++, counts.records++) {
            const void* lf = std::memchr(in.data + passed, '\n', in.size - passed);
            passed = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - in.data) + 1 : in.size;
        }
        std::memcpy(out, in.data, passed);
        return passed + list_->run(in.data + passed, in.size - passed, out + passed, counts);
    }

private:
    std::unique_ptr<Kernel> list_;
    std::optional<delimited::Kernel> exact_;
    bool keyed_ = false;
    std::unique_ptr<Kernel> delimited_;
};

// The pages of a chunk's slice of a mapped file, dropped once it is judged.
void done_with_input(Chunk& c)
{
    if (c.in.data != c.own.data())
        drop_mapped_pages(c.in.data, c.in.size);
}

Totals run_alone(Input& input, Output& output, const Plan& plan, const HashKey& key)
{
    Rules kernel(plan, key);
    Chunk c;
    Totals t;
    char* const map = output.mapping();
    while (input.next(c.own, c.in)) {
        t.bytes_in += c.in.size;
        if (map) {
            t.bytes_out += kernel.run(c, map + t.bytes_out, t.counts);
        } else {
            c.out.reserve(c.in.size);
            const std::size_t n = kernel.run(c, c.out.data(), t.counts);
            output.write(c.out.data(), n);
            t.bytes_out += n;
        }
        done_with_input(c);
        if (c.fault)
            throw *c.fault;
        if (plan.progress)
            plan.progress(t.bytes_in);
    }
    output.finish(t.bytes_out);
    return t;
}

class Crew {
public:
    Crew(Input& input, Output& output, const Plan& plan, const HashKey& key)
        : input_(input), output_(output), plan_(plan), key_(key), map_(output.mapping())
    {
        chunks_.resize(2 * plan.jobs + 2);
        for (auto& c : chunks_) {
            c = std::make_unique<Chunk>();
            free_.push_back(c.get());
        }
        finished_.assign(chunks_.size(), nullptr);
    }

    // Nothing when not one worker could be started and the plan allows fewer
    // threads: nothing has been read then.
    std::optional<Totals> run()
    {
        std::vector<std::thread> threads;
        unsigned workers = 0;
        bool started = true;
        try {
            if (!map_)
                threads.emplace_back([this] { write(); });
            for (; workers < plan_.jobs; workers++)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error& e) {  // the system allows no more threads (or no stacks for them)
            if (!plan_.fewer_jobs || workers == 0) {
                if (plan_.fewer_jobs)
                    stop();
                else
                    fail(std::make_exception_ptr(Failure("cannot start threads", e.code().value())));
                started = false;
            } else {  // go on with those, and as many chunks as they need
                std::lock_guard lock(mutex_);
                free_.resize(std::min<std::size_t>(free_.size(), 2 * workers + 2));
            }
        }
        if (started)
            read();
        for (auto& t : threads)
            t.join();
        if (error_)
            std::rethrow_exception(error_);
        if (!started)
            return std::nullopt;
        output_.finish(totals_.bytes_out);
        return totals_;
    }

private:
    void fail(std::exception_ptr e)
    {
        {
            std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::move(e);
        }
        stop();
    }

    // Every thread ends as soon as it looks.
    void stop()
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        freed_.notify_all();
        queued_cv_.notify_all();
        finished_cv_.notify_all();
    }

    void read()
    {
        std::uint64_t sequence = 0, bytes = 0;
        for (;; sequence++) {
            Chunk* c;
            {
                std::unique_lock lock(mutex_);
                freed_.wait(lock, [&] { return stop_ || !free_.empty(); });
                if (stop_)
                    break;
                c = free_.back();
                free_.pop_back();
            }
            bool got = false;
            try {
                got = input_.next(c->own, c->in);
            } catch (...) {
                fail(std::current_exception());
            }
            {
                std::lock_guard lock(mutex_);
                if (!got) {
                    free_.push_back(c);
                    break;
                }
                c->sequence = sequence;
                queued_.push_back(c);
                bytes += c->in.size;
                queued_cv_.notify_one();
            }
            if (plan_.progress)
                plan_.progress(bytes);
        }
        std::lock_guard lock(mutex_);
        chunk_count_ = sequence;
        reading_ = false;
        totals_.bytes_in = bytes;
        queued_cv_.notify_all();
        finished_cv_.notify_all();
    }

    struct Claim {
        Chunk* chunk;
        std::uint64_t at;
    };

    void work()
    {
        std::vector<Claim> claimed;
        std::optional<Rules> kernel;
        try {
            kernel.emplace(plan_, key_);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        for (;;) {
            Chunk* c;
            {
                std::unique_lock lock(mutex_);
                queued_cv_.wait(lock, [&] { return stop_ || !queued_.empty() || !reading_; });
                if (stop_ || queued_.empty())
                    return;
                c = queued_.front();
                queued_.erase(queued_.begin());
            }
            try {
                c->out.reserve(c->in.size);
                c->counts = Counts{};
                c->out_size = kernel->run(*c, c->out.data(), c->counts);
            } catch (...) {  // no memory for a long record
                fail(std::current_exception());
                return;
            }
            done_with_input(*c);
            std::unique_lock lock(mutex_);
            finished_[c->sequence % finished_.size()] = c;
            if (!map_) {
                finished_cv_.notify_one();
                continue;
            }
            // The places of the chunks that are next in order and finished,
            // this one's or others': each is claimed here, in order (up to
            // one that holds a fault), and copied here, side by side with the
            // other workers' copies.
            claimed.clear();
            for (Chunk** next = &finished_[placed_ % finished_.size()]; *next && (*next)->sequence == placed_;
                 next = &finished_[placed_ % finished_.size()]) {
                Chunk* const ready = *next;
                claimed.push_back({ready, totals_.bytes_out});
                totals_.bytes_out += ready->out_size;
                totals_.counts += ready->counts;
                *next = nullptr;
                placed_++;
                if (ready->fault) {
                    // told now, in order: a later chunk's fault, claimed by
                    // another worker before this one's fail(), must not win
                    if (!error_)
                        error_ = std::make_exception_ptr(*ready->fault);
                    break;
                }
            }
            lock.unlock();
            for (const Claim& claim : claimed) {
                std::memcpy(map_ + claim.at, claim.chunk->out.data(), claim.chunk->out_size);
                drop_mapped_pages(map_ + claim.at, claim.chunk->out_size);
            }
            if (!claimed.empty() && claimed.back().chunk->fault) {
                fail(std::make_exception_ptr(*claimed.back().chunk->fault));
                return;
            }
            lock.lock();
            for (const Claim& claim : claimed)
                free_.push_back(claim.chunk);
            freed_.notify_all();
        }
    }

    void write()
    {
        for (std::uint64_t sequence = 0;; sequence++) {
            Chunk* c;
            Chunk** slot = &finished_[sequence % finished_.size()];
            {
                std::unique_lock lock(mutex_);
                finished_cv_.wait(lock, [&] { return stop_ || *slot || (!reading_ && sequence == chunk_count_); });
                if (stop_ || !*slot)
                    return;
                c = *slot;
                *slot = nullptr;
            }
            try {
                output_.write(c->out.data(), c->out_size);
                if (c->fault)
                    throw *c->fault;
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            std::lock_guard lock(mutex_);
            totals_.bytes_out += c->out_size;
            totals_.counts += c->counts;
            free_.push_back(c);
            freed_.notify_one();
        }
    }

    Input& input_;
    Output& output_;
    const Plan& plan_;
    const HashKey& key_;
    char* const map_;

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::mutex mutex_;
    std::condition_variable freed_;        // the reader waits for a free chunk
    std::condition_variable queued_cv_;    // workers wait for a queued chunk
    std::condition_variable finished_cv_;  // the writer waits for the next chunk
    // Guarded by mutex_:
    std::vector<Chunk*> free_;
    std::vector<Chunk*> queued_;     // in number order
    std::vector<Chunk*> finished_;   // by number modulo their count, for the writer or the placing
    std::uint64_t placed_ = 0;       // chunks given their place in the mapping
    std::uint64_t chunk_count_ = 0;  // known when reading_ is false
    bool reading_ = true;
    bool stop_ = false;
    std::exception_ptr error_;
    Totals totals_;
};

}  // namespace

Totals run(Input& input, Output& output, const Plan& plan)
{
    const HashKey key = HashKey::random();
    if (plan.jobs <= 1)
        return run_alone(input, output, plan, key);
    // the workers judge wide records within one budget, in one room
    Plan shared = plan;
    shared.limits.wide_room = make_wide_room();
    Crew crew(input, output, shared, key);
    if (std::optional<Totals> t = crew.run())
        return *t;
    return run_alone(input, output, plan, key);
}

}  // namespace nodup
