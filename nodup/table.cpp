#include "table.hpp"

#include "memory.hpp"

#include <algorithm>
#include <vector>

namespace nodup {
namespace {

// Gives back the `count` slots at `slots` and puts `wanted` zeroed ones
// there (a zero stamp or tag is empty); throws std::bad_alloc with none
// held.
template <class S> void renew(S*& slots, std::size_t& count, std::size_t wanted)
{
    if (slots)
        release_memory(slots, count * sizeof(S));
    slots = nullptr;
    count = 0;
    slots = static_cast<S*>(zeroed_memory(wanted * sizeof(S)));
    count = wanted;
}

}  // namespace

std::uint64_t FieldHash::rest(std::uint64_t hash, const char* start, std::size_t size) const
{
    std::size_t i = 16;
    for (; i + 8 <= size; i += 8)
        hash = detail::fold(hash ^ detail::load(start + i), key_.word[2]);
    if (i < size) {
        // the last 1 to 7 bytes: the word that ends with them, shifted down
        // past the bytes before them (no byte-sized copy, whose word would
        // wait for the bytes to reach it)
        const std::uint64_t last = detail::load(start + size - 8) >> (8 * (8 - (size - i)));
        hash = detail::fold(hash ^ last, key_.word[3]);
    }
    return hash;
}

Table::~Table()
{
    if (slots_)
        release_memory(slots_, slot_count_ * sizeof(Slot));
}

void Table::reserve(int bits)
{
    const std::size_t count = std::size_t{1} << bits;
    if (count > slot_count_)
        renew(slots_, slot_count_, count);
}

void Table::grow()
{
    std::vector<Slot> held;
    for (std::size_t at = 0; at < std::size_t{1} << bits_; at++) {
        if (slots_[at].stamp == stamp_) {
            held.push_back(slots_[at]);
            slots_[at].stamp = 0;
        }
    }
    bits_++;
    reserve(bits_);
    const View v = view();
    for (const Slot& h : held)
        v.slots[v.probe(h)] = h;
}

UsualTable::~UsualTable()
{
    if (slots_)
        release_memory(slots_, slot_count_ * sizeof(UsualSlot));
}

void UsualTable::reserve(std::size_t count)
{
    renew(slots_, slot_count_, std::max(count, slot_count_));
    stamp_ = 0;
}

}  // namespace nodup
