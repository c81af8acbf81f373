// Words for the tests of -i, --normalize and --trim, made from pieces that
// hold what Unicode folding is known for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fold_words {

// Pieces of words: letters of many scripts in both cases, composed and
// decomposed, the special foldings, combining marks in either order, white
// space of every kind, and bytes that are not UTF-8.  All of them have been
// in Unicode and kept their foldings since long before the versions of the
// library and of Python differ (utf8proc has 15.0, Python 3.11 has 14.0).
inline const char* const pieces[] = {
    "a",
    "A",
    "z",
    "Z",
    "k",
    "K",
    "s",
    "S",
    "i",
    "I",
    "0",
    "-",
    "@",
    "[",
    "`",
    "{",
    " ",
    "\t",
    "\xc3\xa9",
    "\xc3\x89",
    "e\xcc\x81",
    "E\xcc\x81",
    "\xcc\x81",
    "\xcc\x88",
    "\xcc\xa3",
    "\xcc\x87",
    "\xcd\x85",
    "\xc3\x9f",
    "\xe1\xba\x9e",
    "\xef\xac\x81",
    "\xef\xac\x83",
    "\xc5\xbf",
    "\xc4\xb0",
    "\xc4\xb1",
    "\xc7\x84",
    "\xc7\x85",
    "\xc7\x86",
    "\xe2\x84\xaa",
    "\xe2\x84\xa6",
    "\xe2\x84\xab",
    "\xc3\xa5",
    "\xc3\x85",
    "\xce\xa3",
    "\xcf\x83",
    "\xcf\x82",
    "\xce\xb1",
    "\xce\x91",
    "\xce\x90",
    "\xe1\xbe\xb3",
    "\xe1\xbe\x88",
    "\xe1\xbe\x80",
    "\xce\xac",
    "\xd0\x96",
    "\xd0\xb6",
    "\xd1\x91",
    "\xd0\x81",
    "\xd4\xb1",
    "\xd5\xa1",
    "\xc3\xb1",
    "n\xcc\x83",
    "\xc3\xa7",
    "\xc5\x93",
    "\xc5\x92",
    "\xc3\xbe",
    "\xc3\x9e",
    "\xc5\x89",
    "\xe4\xb8\x80",
    "\xe5\xad\x97",
    "\xe3\x81\x8b",
    "\xe3\x82\xab",
    "\xe3\x82\x99",
    "\xea\xb0\x80",
    "\xe1\x84\x80\xe1\x85\xa1",
    "\xef\xbc\xa1",
    "\xef\xbd\x81",
    "\xf0\x9f\x98\x80",
    "\xf0\x90\x90\x80",
    "\xf0\x90\x90\xa8",
    "\xc2\xa0",
    "\xc2\x85",
    "\xe1\x9a\x80",
    "\xe2\x80\x80",
    "\xe2\x80\x83",
    "\xe2\x80\x8a",
    "\xe2\x80\xa8",
    "\xe2\x80\xa9",
    "\xe2\x80\xaf",
    "\xe2\x81\x9f",
    "\xe3\x80\x80",
    "\xe2\x80\x8b",
    "\x1c",
    "\x80",
    "\xc0\xaf",
    "\xed\xa0\x80",
    "\xed\xbf\xbf",
    "\xf4\x90\x80\x80",
    "\xff",
    "\xe2\x82",
};

// Up to eight pieces; one word in four has every byte cut to seven bits
// (ASCII, for the fast way).
inline std::string random_word(std::mt19937& rng)
{
    std::string w;
    const std::size_t count = sizeof pieces / sizeof pieces[0];
    const int n = static_cast<int>(rng() % 9);
    for (int j = 0; j < n; j++)
        w += pieces[rng() % count];
    if (rng() % 4 == 0)
        for (char& c : w)
            c = static_cast<char>(static_cast<unsigned char>(c) & 0x7f);
    return w;
}

// The keys Python's unicodedata makes of each word (tests/fold_model.py,
// whose path the build gives as NODUP_FOLD_MODEL), under each set of
// options: [n - 1] for bit 0 -i, bit 1 --normalize, bit 2 --trim of n.
// dir: a directory for the files that go between.
inline std::vector<std::array<std::string, 7>> python_keys(const std::vector<std::string>& words,
                                                           const std::filesystem::path& dir)
{
    {
        std::ofstream list(dir / "words.txt");
        for (const std::string& w : words) {
            for (unsigned char c : w) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", c);
                list << hex;
            }
            list << "\n";
        }
    }
    const std::string command = std::string("python3 ") + NODUP_FOLD_MODEL + " keys '" + (dir / "words.txt").string() +
                                "' > '" + (dir / "keys.txt").string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
    std::ifstream in(dir / "keys.txt");
    std::vector<std::array<std::string, 7>> keys(words.size());
    for (auto& of_word : keys) {
        for (std::string& key : of_word) {
            std::string hex;
            if (!(in >> hex))
                throw std::runtime_error("the model wrote too few keys");
            for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                key += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
    }
    return keys;
}

}  // namespace fold_words
