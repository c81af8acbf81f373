// listgen: write a deterministic list file for the benchmark.
//
// usage: listgen [-s SIZE[K|M|G]] [-f FIELDS] [-r SHARE] [-e SHARE] [-w BYTES]
//                [--collide] [--unicode] [--crlf] [--seed N] [-o FILE]
//   e.g. listgen -s 256M -f 45 -r 0.3 -o /dev/shm/list.txt
//
// Every record is an id, a date, a name, then FIELDS - 3 candidate fields;
// every field is ended by ";", the record by LF (CR LF with --crlf).  Each
// candidate is empty with probability -e (default 0.05); otherwise, once the
// record has a non-empty candidate, it repeats one of the earlier distinct
// ones with probability -r (default 0.3); otherwise it is a vocabulary word not
// yet in the record.  Whole records are written while they fit in SIZE bytes
// (default 256M), so the file is at most SIZE bytes, and at least one record
// is written.  The same options and seed always give the same bytes: the
// generator uses its own integer PRNG.
//
// -w BYTES lengthens every vocabulary word to at least BYTES bytes (a few
// more at most; not with --collide).  --collide makes the vocabulary hostile
// to a fixed hash: every word is "#", then blocks of "aB" or "b!", then "#",
// so all words have the same length, the same first and last byte and the
// same djb2 value, h = 33 * h + byte from any start and in any word size
// (33 * 'a' + 'B' == 33 * 'b' + '!', so either block moves the state the
// same way), and differ only in which blocks they hold.  --unicode makes the
// vocabulary of syllables of Greek, German, accented Latin (some with
// combining accents), Cyrillic and CJK, with case variants of words.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint64_t state;
    uint64_t next()  // splitmix64
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(((next() >> 32) * n) >> 32); }
};

const char* const syllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "to",  "vi",  "ber", "dan",
                                 "el",  "fo",  "gra", "hel", "is",  "jo",  "kon", "lin", "mar", "nor",
                                 "ost", "pol", "qui", "ren", "sto", "tur", "ul",  "ver", "wa",  "xe",
                                 "yo",  "zu",  "ch",  "sch", "th",  "ar",  "en",  "in",  "on",  "un"};
const size_t n_syllables = sizeof syllables / sizeof syllables[0];

// A vocabulary with the near misses real lists hold: case variants, a
// trailing space, numeric codes, words sharing first and last letters.
std::vector<std::string> make_vocabulary(Rng& rng, size_t count, size_t width)
{
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string w;
        uint32_t kind = rng.below(32);
        if (!words.empty() && kind == 0) {
            w = words[rng.below(uint32_t(words.size()))];
            w[0] = char(w[0] ^ 0x20 * ((w[0] | 0x20) >= 'a' && (w[0] | 0x20) <= 'z'));
        } else if (!words.empty() && kind == 1) {
            w = words[rng.below(uint32_t(words.size()))];
            w += ' ';
        } else if (kind < 6) {
            char code[32];
            std::snprintf(code, sizeof code, "%c%c-%u", 'A' + rng.below(26), 'A' + rng.below(26),
                          unsigned(rng.below(100000)));
            w = code;
        } else {
            uint32_t parts = 1 + rng.below(4);
            for (uint32_t i = 0; i < parts; i++)
                w += syllables[rng.below(uint32_t(n_syllables))];
            if (rng.below(3) == 0)
                w[0] = char(w[0] - 'a' + 'A');
            if (rng.below(8) == 0) {
                w += ' ';
                w += syllables[rng.below(uint32_t(n_syllables))];
            }
        }
        while (w.size() < width)
            w += syllables[rng.below(uint32_t(n_syllables))];
        words.push_back(w);
    }
    return words;
}

// Syllables in lower and upper case, UTF-8.
const char* const unicode_syllables[][2] = {
    {"κα", "ΚΑ"},
    {"λο", "ΛΟ"},
    {"μή", "ΜΉ"},
    {"νε", "ΝΕ"},
    {"ρυ", "ΡΥ"},
    {"σας", "ΣΑΣ"},
    {"τώ", "ΤΏ"},
    {"φι", "ΦΙ"},
    {"χρό", "ΧΡΌ"},
    {"ψη", "ΨΗ"},
    {"straß", "STRASS"},
    {"grü", "GRÜ"},
    {"bä", "BÄ"},
    {"köl", "KÖL"},
    {"über", "ÜBER"},
    {"café", "CAFÉ"},
    {"ne\u0301", "NE\u0301"},
    {"çà", "ÇÀ"},
    {"ñu", "ÑU"},
    {"øy", "ØY"},
    {"łó", "ŁÓ"},
    {"ša", "ŠA"},
    {"жи", "ЖИ"},
    {"шу", "ШУ"},
    {"дар", "ДАР"},
    {"漢", "漢"},
    {"字", "字"},
    {"東京", "東京"},
    {"学校", "学校"},
    {"한국", "한국"},
    {"かな", "かな"},
    {"ēr", "ĒR"},
    {"ği", "ĞI"},
    {"ůž", "ŮŽ"},
    {"ðé", "ÐÉ"},
};
const size_t n_unicode_syllables = sizeof unicode_syllables / sizeof unicode_syllables[0];

// Words of one to four such syllables, a third of them capitalised; one in
// 32 is an earlier word in capitals, one in 32 an earlier word and a space.
std::vector<std::string> make_unicode_vocabulary(Rng& rng, size_t count)
{
    std::vector<std::string> words, capitals;
    while (words.size() < count) {
        std::string w, c;
        uint32_t kind = rng.below(32);
        if (!words.empty() && kind < 2) {
            size_t i = rng.below(uint32_t(words.size()));
            w = kind == 0 ? capitals[i] : words[i] + " ";
            c = capitals[i];
        } else {
            uint32_t parts = 1 + rng.below(4);
            bool capital = rng.below(3) == 0;
            for (uint32_t i = 0; i < parts; i++) {
                const auto& s = unicode_syllables[rng.below(uint32_t(n_unicode_syllables))];
                w += s[capital && i == 0];
                c += s[1];
            }
        }
        words.push_back(w);
        capitals.push_back(c);
    }
    return words;
}

// Distinct words of equal length that agree in every summary a fixed hash
// could take of them: word i spells its bits as blocks "aB" (0) or "b!" (1).
std::vector<std::string> make_colliding_vocabulary(size_t count)
{
    size_t blocks = 1;
    while ((size_t(1) << blocks) < count)
        blocks++;
    std::vector<std::string> words;
    words.reserve(count);
    for (size_t i = 0; i < count; i++) {
        std::string w = "#";
        for (size_t b = 0; b < blocks; b++)
            w += (i >> b & 1) ? "b!" : "aB";
        words.push_back(w + "#");
    }
    return words;
}

const char* const given[] = {"Anna",  "Ben",   "Clara", "David", "Eva",   "Felix", "Greta", "Hugo", "Ida",
                             "Jonas", "Karin", "Lukas", "Mia",   "Noah",  "Olga",  "Paul",  "Rosa", "Simon",
                             "Tara",  "Ugo",   "Vera",  "Wim",   "Xenia", "Yann",  "Zoe"};
const char* const surname[] = {"Adler",  "Berger",  "Conti",  "Dubois",   "Eriksen", "Fischer", "Garcia",
                               "Horvat", "Ivanova", "Jansen", "Kowalski", "Larsen",  "Moreau",  "Novak",
                               "Olsen",  "Petrov",  "Quinn",  "Rossi",    "Schmidt", "Tanaka",  "Urban",
                               "Varga",  "Weber",   "Young",  "Zeller"};

bool parse_share(const char* text, uint64_t& threshold)
{
    char* end;
    double share = std::strtod(text, &end);
    if (*end || !(share >= 0.0 && share <= 1.0))
        return false;
    threshold = share >= 1.0 ? UINT64_MAX : uint64_t(share * 18446744073709551616.0);
    return true;
}

bool parse_size(const char* text, uint64_t& size)
{
    char* end;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 10);
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k')
        unit = 1ULL << 10, end++;
    else if (*end == 'M' || *end == 'm')
        unit = 1ULL << 20, end++;
    else if (*end == 'G' || *end == 'g')
        unit = 1ULL << 30, end++;
    if (*end || end == text || errno || n > UINT64_MAX / unit)
        return false;
    size = n * unit;
    return true;
}

int usage(FILE* to = stderr)
{
    std::fputs("usage: listgen [-s SIZE[K|M|G]] [-f FIELDS] [-r SHARE] [-e SHARE]"
               " [-w BYTES] [--collide] [--unicode] [--crlf] [--seed N] [-o FILE]\n",
               to);
    return to == stderr ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t size = 256ULL << 20;
    long fields = 45;
    long width = 0;
    bool collide = false, unicode = false;
    uint64_t repeat = 0, empty = 0;
    uint64_t seed = 1;
    bool crlf = false;
    const char* path = nullptr;
    parse_share("0.3", repeat);
    parse_share("0.05", empty);

    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "-h" || opt == "--help")
            return usage(stdout);
        if (opt == "--crlf" || opt == "--collide" || opt == "--unicode") {
            (opt == "--crlf" ? crlf : opt == "--collide" ? collide : unicode) = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        char* end;
        bool ok = true;
        if (opt == "-s" || opt == "--size")
            ok = parse_size(value, size);
        else if (opt == "-r" || opt == "--repeat")
            ok = parse_share(value, repeat);
        else if (opt == "-e" || opt == "--empty")
            ok = parse_share(value, empty);
        else if (opt == "-o" || opt == "--output")
            path = value;
        else if (opt == "-f" || opt == "--fields") {
            fields = std::strtol(value, &end, 10);
            ok = !*end && fields >= 3 && fields <= 10000000;
        } else if (opt == "-w" || opt == "--width") {
            width = std::strtol(value, &end, 10);
            ok = !*end && width >= 0 && width <= 1000000;
        } else if (opt == "--seed") {
            seed = std::strtoull(value, &end, 10);
            ok = !*end && *value;
        } else
            ok = false;
        if (!ok)
            return usage();
    }
    if ((collide || unicode) && width)
        return usage();

    FILE* out = path ? std::fopen(path, "wb") : stdout;
    if (!out) {
        std::fprintf(stderr, "listgen: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }

    Rng rng{seed};
    const size_t candidates = size_t(fields - 3);
    const size_t vocabulary = std::max<size_t>(4096, 2 * candidates);
    std::vector<std::string> words = collide   ? make_colliding_vocabulary(vocabulary)
                                     : unicode ? make_unicode_vocabulary(rng, vocabulary)
                                               : make_vocabulary(rng, vocabulary, size_t(width));
    const uint32_t name_word = uint32_t(words.size());
    words.emplace_back();
    std::vector<uint64_t> used_in(words.size(), 0);  // record number + 1 that last used a word
    std::vector<uint32_t> distinct;                  // words of the current record
    distinct.reserve(candidates);

    std::vector<char> buffer(1 << 20);
    size_t held = 0;
    std::string record;
    uint64_t written = 0;
    bool failed = false;

    for (uint64_t n = 1;; n++) {
        char lead[96];
        int date_end = std::snprintf(lead, sizeof lead, "%llu;%04u-%02u-%02u;", (unsigned long long)(100000 + n),
                                     1990 + rng.below(35), 1 + rng.below(12), 1 + rng.below(28));
        int lead_len = date_end + std::snprintf(lead + date_end, sizeof lead - size_t(date_end), "%s %s;",
                                                given[rng.below(sizeof given / sizeof given[0])],
                                                surname[rng.below(sizeof surname / sizeof surname[0])]);
        record.assign(lead, size_t(lead_len));
        // now and then a candidate echoes the name, which must not blank it
        words[name_word].assign(lead + date_end, size_t(lead_len - date_end - 1));
        distinct.clear();
        for (size_t c = 0; c < candidates; c++) {
            if (rng.next() < empty) {
                record += ';';
                continue;
            }
            uint32_t word;
            if (!distinct.empty() && rng.next() < repeat) {
                word = distinct[rng.below(uint32_t(distinct.size()))];
            } else {
                // colliding records hold colliding words only
                do
                    word = rng.below(64) == 0 && !collide ? name_word : rng.below(name_word);
                while (used_in[word] == n);
                used_in[word] = n;
                distinct.push_back(word);
            }
            record += words[word];
            record += ';';
        }
        if (crlf)
            record += '\r';
        record += '\n';

        if (written + record.size() > size && n > 1)
            break;
        if (held + record.size() > buffer.size()) {
            failed |= std::fwrite(buffer.data(), 1, held, out) != held;
            held = 0;
        }
        if (record.size() > buffer.size()) {
            failed |= std::fwrite(record.data(), 1, record.size(), out) != record.size();
        } else {
            std::memcpy(buffer.data() + held, record.data(), record.size());
            held += record.size();
        }
        written += record.size();
    }
    failed |= std::fwrite(buffer.data(), 1, held, out) != held;
    failed |= std::fclose(out) != 0;
    if (failed) {
        std::fprintf(stderr, "listgen: write failed: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
