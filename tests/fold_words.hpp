// Words for the in-process tests of the keys of -i, --normalize and --trim,
// made from pieces that hold what Unicode folding is known for, and their
// keys as Python's unicodedata makes them.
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

// The pieces of words (fold_pieces.txt, whose path the build gives as
// NODUP_FOLD_PIECES).
inline const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> read = [] {
        std::vector<std::string> found;
        std::ifstream in(NODUP_FOLD_PIECES);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::string piece;
            for (std::size_t i = 0; i + 1 < line.size(); i += 2)
                piece += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            found.push_back(piece);
        }
        if (found.empty())
            throw std::runtime_error(std::string("no pieces in ") + NODUP_FOLD_PIECES);
        return found;
    }();
    return read;
}

// Up to eight pieces; one word in four has every byte cut to seven bits
// (ASCII, for the fast way).
inline std::string random_word(std::mt19937& rng)
{
    std::string w;
    const auto& all = pieces();
    const int n = static_cast<int>(rng() % 9);
    for (int j = 0; j < n; j++)
        w += all[rng() % all.size()];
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
