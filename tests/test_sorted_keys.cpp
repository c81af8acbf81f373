// nodup-sorted's key sort against std::sort: every count of candidates a
// keyed record can have, with keys that are all distinct (the low byte is a
// position) and, in turn, spread over all 56 bits, crowded into few values
// of their seven bytes, and given in order, reversed and at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "key_sort.hpp"

namespace {

const std::size_t candidates_from = 3;
const std::size_t keyed_fields = 255;

enum class Keys { spread, crowded, ascending, descending };

std::vector<std::uint64_t> make_keys(Keys kind, std::size_t count, std::mt19937_64& random)
{
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < count; i++) {
        const std::uint64_t position = candidates_from + i;
        std::uint64_t bytes = random() >> 8;
        if (kind == Keys::crowded)
            bytes = random() % 3 << 40 | random() % 2;
        else if (kind == Keys::ascending)
            bytes = i;
        else if (kind == Keys::descending)
            bytes = count - i;
        keys.push_back(bytes << 8 | position);
    }
    return keys;
}

std::string kind_name(Keys kind)
{
    const char* const names[] = {"spread", "crowded", "ascending", "descending"};
    return names[static_cast<int>(kind)];
}

TEST(SortedKeys, AsStdSort)
{
    std::mt19937_64 random(23);
    // the program's two buffers: the keys after the leading fields' and
    // the merge's room
    std::vector<std::uint64_t> buffer(candidates_from + sort_room(keyed_fields));
    std::vector<std::uint64_t> scratch(sort_room(keyed_fields));
    for (const Keys kind : {Keys::spread, Keys::crowded, Keys::ascending, Keys::descending})
        for (std::size_t count = 1; count <= keyed_fields - candidates_from; count++)
            for (int round = 0; round < 3; round++) {
                const std::vector<std::uint64_t> keys = make_keys(kind, count, random);
                std::copy(keys.begin(), keys.end(), buffer.begin() + candidates_from);
                std::uint64_t* const at = buffer.data() + candidates_from;
                const std::uint64_t* const sorted =
                    count <= 8 ? sort_keys<8>(at, scratch.data(), count) : sort_keys<16>(at, scratch.data(), count);
                std::vector<std::uint64_t> expected = keys;
                std::sort(expected.begin(), expected.end());
                ASSERT_EQ(std::vector<std::uint64_t>(sorted, sorted + count), expected)
                    << kind_name(kind) << " keys, " << count << " of them";
                // the marks around the keys in order, which the tie-break reads
                EXPECT_EQ(sorted[-1], begin_mark) << kind_name(kind) << ", " << count;
                EXPECT_EQ(sorted[count], end_mark) << kind_name(kind) << ", " << count;
            }
}

}  // namespace
