// Words for the tests of -i, --normalize and --trim, made from pieces that
// hold what Unicode folding is known for.
#pragma once

#include <cstddef>
#include <random>
#include <string>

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

}  // namespace fold_words
