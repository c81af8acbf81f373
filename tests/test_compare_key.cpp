// The comparison keys of -i, --normalize and --trim, in process: a table of
// the cases Unicode is known for, and random words whose keys Python's
// unicodedata computes on its own.
#include "compare_key.hpp"
#include "fold_words.hpp"

#define UTF8PROC_STATIC
#include <utf8proc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using nodup::Folding;
using nodup::KeyMaker;

// Each value copied into a buffer of exactly its size, so that a read past
// its end is an error under AddressSanitizer.
std::string key_of(KeyMaker& maker, const std::string& value)
{
    auto copy = std::make_unique<char[]>(value.size());
    std::memcpy(copy.get(), value.data(), value.size());
    nodup::Scratch scratch;
    const nodup::Value k = maker.key(copy.get(), value.size(), scratch);
    return std::string(k.bytes, k.size);
}

std::string key_of(const Folding& f, const std::string& value)
{
    KeyMaker maker(f);
    return key_of(maker, value);
}

std::string escaped(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

const Folding plain{};
const Folding fold{true, false, false};
const Folding nfc{false, true, false};
const Folding trim{false, false, true};
const Folding fold_trim{true, false, true};
const Folding nfc_trim{false, true, true};
const Folding all{true, true, true};

const char* name_of(const Folding& f)
{
    static const char* names[] = {"none",   "-i",        "--normalize",        "-i --normalize",
                                  "--trim", "-i --trim", "--normalize --trim", "-i --normalize --trim"};
    return names[f.ignore_case + 2 * f.normalize + 4 * f.trim];
}

struct Case {
    Folding folding;
    std::string a, b;
    bool same;
};

// U+0301 COMBINING ACUTE ACCENT and friends, as bytes.
const std::string acute = "\xcc\x81";

const Case cases[] = {
    // case folding, the special ones
    {fold, "Cryptography", "cryptography", true},
    {fold,
     "Stra\xc3\x9f"
     "e",
     "STRASSE", true},                                                                                     // ß
    {fold, "\xe1\xba\x9e", "ss", true},                                                                    // ẞ U+1E9E
    {fold, "\xe1\xba\x9e", "\xc3\x9f", true},                                                              // ẞ, ß
    {fold, "\xef\xac\x81le", "FILE", true},                                                                // ﬁ U+FB01
    {fold, "\xef\xac\x83", "ffi", true},                                                                   // ﬃ U+FB03
    {fold, "\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1", "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", true},  // Σ, σ
    {fold, "\xcf\x82", "\xcf\x83", true},  // final sigma ς folds to σ
    {fold, "\xcf\x82", "\xce\xa3", true},  // ς, Σ
    {fold, "\xc4\xb0",
     "i"
     "\xcc\x87",
     true},                                                                // İ U+0130 folds to i + U+0307
    {fold, "\xc4\xb0", "i", false},                                        // not to plain i
    {fold, "\xc4\xb1", "i", false},                                        // ı U+0131 dotless i stays
    {fold, "\xc7\x84", "\xc7\x85", true},                                  // Ǆ ǅ
    {fold, "\xc7\x85", "\xc7\x86", true},                                  // ǅ ǆ
    {fold, "\xc7\x84", "d\xc5\xbe", false},                                // Ǆ is dž only by compatibility
    {fold, "CAFE" + acute, "caf\xc3\xa9", true},                           // decomposed, precomposed
    {fold, "\xe2\x84\xaa", "k", true},                                     // KELVIN SIGN
    {fold, "K\xe2\x84\xaa", "kK", true},                                   // the fast way is per field
    {fold, "\xc5\xbf", "S", true},                                         // ſ LONG S
    {fold, "\xe2\x84\xa6", "\xcf\x89", true},                              // OHM SIGN, ω
    {fold, "\xe2\x84\xab", "\xc3\xa5", true},                              // ANGSTROM SIGN, å
    {fold, "\xef\xbc\xa1", "a", false},                                    // full-width Ａ is not a
    {fold, "\xef\xbc\xa1", "\xef\xbd\x81", true},                          // Ａ, ａ
    {fold, "\xce\x90", "\xce\xb9\xcc\x88\xcc\x81", true},                  // ΐ folds to three code points
    {fold, "\xe1\xbe\xb3", "\xce\x91\xce\xb9", true},                      // ᾳ, ΑΙ (ypogegrammeni folds to ι)
    {fold, "\xce\xb1\xcd\x85\xcc\x81", "\xce\xb1\xcc\x81\xce\xb9", true},  // NFD puts U+0301 first
    {fold, "cafe", "caf\xc3\xa9", false},
    {fold, "abc", "abd", false},
    {fold, "@[`{", "@[`{", true},  // the bytes next to the letters stay
    {fold, "@", "`", false},
    {fold, "[", "{", false},
    {fold, "a b", "A B", true},
    {fold, "a b", "a  b", false},
    {fold, "x ", "x", false},  // white space counts without --trim
    {fold, std::string("A\0B", 3), std::string("a\0b", 3), true},
    {fold, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "abcdefghijklmnopqrstuvwxyz0123456789", true},
    {plain, "Cryptography", "cryptography", false},
    // canonical equivalence alone
    {nfc, "caf\xc3\xa9", "cafe" + acute, true},
    {nfc, "\xe2\x84\xa6", "\xce\xa9", true},                // OHM SIGN, Ω
    {nfc, "\xe2\x84\xaa", "K", true},                       // KELVIN SIGN, K
    {nfc, "\xe2\x84\xab", "\xc3\x85", true},                // ANGSTROM SIGN, Å
    {nfc, "A\xcc\x8a", "\xc3\x85", true},                   // A + ring above, Å
    {nfc, "q\xcc\xa3\xcc\x87", "q\xcc\x87\xcc\xa3", true},  // marks put in their canonical order
    {nfc, "Caf\xc3\xa9", "caf\xc3\xa9", false},
    {nfc, "\xef\xac\x81", "fi", false},  // compatibility is not canonical
    {nfc, "\xef\xbc\xa1", "A", false},
    {nfc, "\xc7\x84", "\xc7\x86", false},
    {nfc, "\xc3\x9f", "ss", false},
    {nfc, "a ", "a", false},
    // white space at the ends
    {trim, " a", "a", true},
    {trim, "a\t", "a", true},
    {trim, "\n\v\f\r a b \r\f\v\n", "a b", true},
    {trim, "a b", "a  b", false},
    {trim, "\xc2\x85x", "x", true},                  // U+0085
    {trim, "x\xc2\xa0", "x", true},                  // NBSP
    {trim, "\xe1\x9a\x80x", "x", true},              // U+1680
    {trim, "\xe2\x80\x80x\xe2\x80\x8a", "x", true},  // U+2000, U+200A
    {trim, "\xe2\x80\x83x", "x", true},              // EM SPACE
    {trim, "\xe2\x80\xa8x\xe2\x80\xa9", "x", true},  // U+2028, U+2029
    {trim, "\xe2\x80\xafx\xe2\x81\x9f", "x", true},  // U+202F, U+205F
    {trim, "\xe3\x80\x80x\xe3\x80\x80", "x", true},  // IDEOGRAPHIC SPACE
    {trim, "\xe2\x80\x8bx", "x", false},             // ZERO WIDTH SPACE is not white space
    {trim, "\xe2\x81\xa0x", "x", false},             // nor WORD JOINER
    {trim, "\x1cx\x1f", "x", false},                 // nor the separators U+001C..U+001F
    {trim, "\xc2\xa0\xc3\xa9 ", "\xc3\xa9", true},
    {trim, " ", "", true},
    {trim, "\xc2\xa0\xe3\x80\x80", "", true},
    {trim, "X", "x", false},
    {trim, "caf\xc3\xa9", "cafe" + acute, false},
    {plain, " a", "a", false},
    // combined
    {fold_trim,
     " Stra\xc3\x9f"
     "e\xc2\xa0",
     "STRASSE", true},
    {fold_trim, "\tCafe" + acute + " ", "caf\xc3\xa9", true},
    {fold_trim, "  Cryptography", "cryptography ", true},
    {nfc_trim, " cafe" + acute, "caf\xc3\xa9\xe3\x80\x80", true},
    {nfc_trim, " Cafe" + acute, "caf\xc3\xa9", false},
    {all, "\xe2\x80\x83\xe2\x84\xaa\xe2\x84\xab ", "k\xc3\xa5", true},
    // not UTF-8: the bytes themselves, untrimmed, unfolded
    {fold, "\x80", "\x80", true},
    {fold, "A\x80", "a\x80", false},               // lone continuation byte
    {fold, "\xc0\x81", "A", false},                // overlong A
    {fold, "\xc0\xae", ".", false},                // overlong .
    {fold, "\xe0\x80\xae", ".", false},            // overlong in three bytes
    {fold, "\xed\xa0\x80", "\xed\xa0\x80", true},  // a surrogate
    {fold, "\xed\xa0\x80", "\xf0\x90\x80\x80", false},
    {fold, "\xf4\x90\x80\x80", "\xf4\x90\x80\x80", true},  // past U+10FFFF
    {fold, "\xc3", "\xc3", true},                          // cut short
    {fold, "\xc3\xa9\xc3", "\xc3\x89\xc3", false},
    {nfc, "e\xcc\x81\xff", "\xc3\xa9\xff", false},
    {trim, " \x80", "\x80", false},
    {trim, "\x80 ", "\x80", false},
    {trim, " \x80 ", " \x80 ", true},
    {fold_trim, " A\xff ", "a\xff", false},
    {all, "\xc3\x89\xff", "\xc3\xa9\xff", false},
};

TEST(CompareKey, Table)
{
    for (const Case& c : cases) {
        const std::string ka = key_of(c.folding, c.a), kb = key_of(c.folding, c.b);
        EXPECT_EQ(ka == kb, c.same) << name_of(c.folding) << ": '" << escaped(c.a) << "' and '" << escaped(c.b)
                                    << "' have the keys '" << escaped(ka) << "' and '" << escaped(kb) << "'";
    }
}

// A key is itself its own key: folding twice changes nothing.
TEST(CompareKey, KeysAreFixedPoints)
{
    for (const Case& c : cases) {
        for (const std::string& v : {c.a, c.b}) {
            const std::string k = key_of(c.folding, v);
            EXPECT_EQ(escaped(key_of(c.folding, k)), escaped(k)) << name_of(c.folding) << " of '" << escaped(v) << "'";
        }
    }
}

// Whether bytes are UTF-8 as the key maker reads it: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool valid_utf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80                ? 1
                      : c >= 0xc2 && c < 0xe0 ? 2
                      : c >= 0xe0 && c < 0xf0 ? 3
                      : c >= 0xf0 && c < 0xf5 ? 4
                                              : 0;
        if (n == 0 || i + static_cast<std::size_t>(n) > s.size())
            return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (int k = 1; k < n; k++) {
            const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (d & 0x3f);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp < 0xe000))
            return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// Random bytes, most of them shaped like UTF-8 and some not, under every set
// of options: a field that is not UTF-8 is its own key; the key of one that
// is, is UTF-8 and its own key (folding twice changes nothing); nothing is
// read outside the field (AddressSanitizer).
TEST(CompareKey, RandomBytes)
{
    std::mt19937 rng(5);
    const unsigned char leads[] = {0x41, 0x61, 0x20, 0x09, 0xc3, 0xce, 0xcf, 0xcc, 0xcd, 0xc7, 0xe1,
                                   0xe2, 0xe3, 0xef, 0xed, 0xf0, 0xf4, 0xc0, 0x80, 0xbf, 0xff};
    for (int n = 1; n < 8; n++) {
        const Folding f{(n & 1) != 0, (n & 2) != 0, (n & 4) != 0};
        KeyMaker maker(f);
        for (int i = 0; i < 20000; i++) {
            std::string v;
            const int pieces = static_cast<int>(rng() % 8);
            for (int j = 0; j < pieces; j++) {
                const unsigned char lead = leads[rng() % sizeof leads];
                v += static_cast<char>(lead);
                const int tail = lead < 0xc0 ? 0 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
                for (int k = 0; k < tail; k++)
                    v += static_cast<char>(rng() % 16 == 0 ? rng() % 256 : 0x80 + rng() % 64);
            }
            const std::string k = key_of(maker, v);
            if (!valid_utf8(v)) {
                ASSERT_EQ(escaped(k), escaped(v)) << name_of(f);
                continue;
            }
            ASSERT_TRUE(valid_utf8(k)) << name_of(f) << " of '" << escaped(v) << "': '" << escaped(k) << "'";
            ASSERT_EQ(escaped(key_of(maker, k)), escaped(k)) << name_of(f) << " of '" << escaped(v) << "'";
        }
    }
}

// -i as the definition has it, NFD first, then folded and composed: the key
// maker takes that way only for fields that need it.  Every assigned code
// point that decomposes, folds or is a mark, alone, before two marks out of
// their canonical order, and between a letter and a mark.
TEST(CompareKey, FoldAfterNfdForEveryCodePoint)
{
    auto utf8 = [](std::int32_t c) {
        utf8proc_uint8_t bytes[4];
        const auto n = utf8proc_encode_char(c, bytes);
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    };
    auto map = [](const std::string& s, int options) {
        utf8proc_uint8_t* out = nullptr;
        const auto n =
            utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                         &out, static_cast<utf8proc_option_t>(options | UTF8PROC_STABLE));
        std::string r = n < 0 ? s : std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
        std::free(out);
        return r;
    };
    KeyMaker maker(fold);
    int failures = 0;
    for (std::int32_t c = 0x80; c < 0x110000; c++) {
        if ((c >= 0xd800 && c < 0xe000) || utf8proc_category(c) == UTF8PROC_CATEGORY_CN)
            continue;
        // one that neither decomposes, folds nor is a mark is itself either way
        const utf8proc_property_t* p = utf8proc_get_property(c);
        if (p->decomp_seqindex == UINT16_MAX && p->casefold_seqindex == UINT16_MAX && p->combining_class == 0)
            continue;
        for (const std::string& v :
             {utf8(c), utf8(c) + "\xcc\x81\xcc\xa3", "\xce\xb1" + utf8(c) + "\xcc\x81"}) {  // U+0301, U+0323; α
            const std::string expected = map(map(v, UTF8PROC_DECOMPOSE), UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
            const std::string got = key_of(maker, v);
            if (got != expected && failures++ < 20)
                ADD_FAILURE() << "-i of '" << escaped(v) << "': '" << escaped(got) << "', NFD first: '"
                              << escaped(expected) << "'";
        }
    }
    EXPECT_EQ(failures, 0);
}

// The keys of one record stay where they are while more are made, however
// many and however long (past the blocks of scratch memory), and the next
// record reuses the memory; the 16 bytes after a key in scratch memory may
// be read.
TEST(CompareKey, KeysOfARecordStay)
{
    for (const Folding& f : {fold, nfc, trim, fold_trim, all}) {
        KeyMaker maker(f);
        nodup::Scratch scratch;
        for (int record = 0; record < 3; record++) {
            scratch.clear();
            std::vector<std::string> values;
            std::vector<nodup::Value> keys;
            std::vector<std::unique_ptr<char[]>> buffers;
            for (int i = 0; i < 3000; i++) {
                std::string v = i % 3 == 0 ? " Caf\xc3\xa9-" : i % 3 == 1 ? "STRASSE " : "\xce\xa3\xce\xb1";
                v += std::to_string(i);
                if (i % 500 == 7)
                    v += std::string(70000 + i, 'Q');
                if (i % 700 == 9)
                    v += std::string(30000, '\xc3') + "!";  // not UTF-8
                values.push_back(v);
                buffers.push_back(std::make_unique<char[]>(v.size()));
                std::memcpy(buffers.back().get(), v.data(), v.size());
                keys.push_back(maker.key(buffers.back().get(), v.size(), scratch));
                const nodup::Value& k = keys.back();
                if (k.bytes < buffers.back().get() || k.bytes > buffers.back().get() + v.size()) {
                    char head[16];
                    std::memcpy(head, k.bytes + k.size, 16);
                    (void)head;
                }
            }
            KeyMaker check(f);  // the keys again, one at a time
            for (std::size_t i = 0; i < values.size(); i++)
                ASSERT_EQ(std::string(keys[i].bytes, keys[i].size), key_of(check, values[i])) << name_of(f) << " " << i;
        }
    }
}

TEST(CompareKey, RandomWordsAgainstPython)
{
    if (std::system("python3 -c 'import unicodedata' 2>/dev/null") != 0)
        GTEST_SKIP() << "no python3";
    std::mt19937 rng(20270104);
    std::vector<std::string> words;
    for (int i = 0; i < 20000; i++)
        words.push_back(fold_words::random_word(rng));
    const auto dir = std::filesystem::temp_directory_path() / ("nodup-key-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto keys = fold_words::python_keys(words, dir);
    std::filesystem::remove_all(dir);
    std::vector<Folding> foldings;
    std::vector<std::unique_ptr<KeyMaker>> makers;
    for (int n = 1; n < 8; n++) {
        foldings.push_back(Folding{(n & 1) != 0, (n & 2) != 0, (n & 4) != 0});
        makers.push_back(std::make_unique<KeyMaker>(foldings.back()));
    }
    int failures = 0;
    for (std::size_t w = 0; w < words.size(); w++) {
        for (int n = 1; n < 8; n++) {
            const std::string& expected = keys[w][static_cast<std::size_t>(n - 1)];
            const std::string got = key_of(*makers[n - 1], words[w]);
            if (got != expected && failures++ < 20)
                ADD_FAILURE() << name_of(foldings[n - 1]) << " of '" << escaped(words[w]) << "': '" << escaped(got)
                              << "', Python: '" << escaped(expected) << "'";
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
