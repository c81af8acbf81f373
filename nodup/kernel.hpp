// The rule, applied to a run of whole records.
//
// A record is the bytes up to an LF; its fields are the runs ended by the
// separator; the fields at position `keep` and later are the candidates, and
// a candidate equal to an earlier candidate of the same record is written
// empty, its separator kept.  The tail (the bytes after the last separator,
// where the CR of a CR LF falls) and the LF are written back unchanged and
// never compared.  Every byte outside a blanked field passes unchanged.
#pragma once

#include "compare_key.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nodup {

struct Rule {
    std::size_t keep = 3;  // leading fields never compared
    char separator = ';';
    Folding folding;  // what the comparison key of a field leaves out
};

// What a run of records held, for --stats.
struct Counts {
    std::uint64_t records = 0;
    std::uint64_t candidates = 0;
    std::uint64_t blanked = 0;

    Counts& operator+=(const Counts& other)
    {
        records += other.records;
        candidates += other.candidates;
        blanked += other.blanked;
        return *this;
    }
};

// The secret words of the field hash, drawn afresh for every run so that no
// input can be made to collide in advance.
struct HashKey {
    std::uint64_t word[5];
    static HashKey random();
};

// One per thread: the field list and the hash table grow to the largest
// record seen and are reused for every record after it.
class Kernel {
public:
    Kernel(const Rule& rule, const HashKey& key);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // Writes the records in[0, size) to out (room for size bytes: blanking
    // only ever removes bytes) and returns the bytes written.  Every record
    // ends with an LF except perhaps the last one of the whole input.
    std::size_t run(const char* in, std::size_t size, char* out, Counts& counts);

private:
    // A distinct candidate of the record with this stamp; a slot with an
    // older stamp is empty.
    struct Slot {
        std::uint64_t hash;
        std::uint64_t head[2];  // the first 16 bytes, zero past the end
        const char* start;
        std::size_t size;
        std::uint64_t stamp;
    };

    // Where the candidate leads in the table: an empty slot or its equal.
    [[gnu::always_inline]] static std::size_t probe(const Slot* slots, std::size_t mask, int shift, const Slot& field);
    std::uint64_t hash_rest(std::uint64_t hash, const char* start, std::size_t size) const;
    [[gnu::always_inline]] static void heads(Slot& f, const char* field, std::size_t size, const char* end, bool safe);
    [[gnu::always_inline]] void hash(Slot& f, std::uint64_t key0, std::uint64_t key1) const;
    // The slot a candidate would fill: its head words and hash.
    // (key0, key1: the first key words, kept in registers by the caller.)
    [[gnu::always_inline]] Slot candidate(const char* start, std::size_t size, const char* end, bool safe,
                                          std::uint64_t key0, std::uint64_t key1) const;
    // A record too wide for its table to stay in a cache, from its start:
    // its candidates sorted into cache-sized buckets by hash first.
    // Returns where the next record starts, or null for a record of 4 GiB
    // or more, left to the usual way.
    const char* wide_record(const char* record, const char* end, char*& out, const char*& copied, Counts& counts);
    // The records compared by their fields' bytes, or (keyed) by their keys.
    template <bool keyed> std::size_t run_as(const char* in, std::size_t size, char* out, Counts& counts);
    void grow_table();
    // Room for 2^bits slots, all empty when the table is new.
    void reserve_slots(int bits);

    Rule rule_;
    HashKey key_;
    // Zeroed memory from the system (a zero stamp is empty), so a large
    // table costs no pass to clear it, and its pages are large.
    Slot* slots_ = nullptr;
    std::size_t slot_count_ = 0;
    int bits_ = 4;  // the current record uses 2^bits_ slots
    // A candidate of a wide record (of less than 4 GiB) by its place in it.
    struct Placed {
        std::uint64_t hash;
        std::uint64_t head[2];  // as in Slot: fields of up to 16 bytes compared without the record
        std::uint32_t offset;
        std::uint32_t size;
    };
    std::vector<Placed> wide_;            // the candidates of a wide record
    std::vector<Placed> bucketed_;        // the same, by bucket
    std::vector<std::uint32_t> numbers_;  // of those in bucketed_, in the record
    std::vector<std::uint32_t> bucket_table_;
    std::vector<char> repeat_;  // by candidate
    std::uint64_t stamp_ = 1;   // of the current record
    std::int64_t wide_limit_;   // a record this long or longer is never done the wide way
    KeyMaker* keys_ = nullptr;  // owned, when the rule compares keys (and the build has utf8proc)
};

}  // namespace nodup
