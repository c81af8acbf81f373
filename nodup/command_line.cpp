/*
 * Turns the command line into one Options value and holds the usage, help and version texts.
 * parse_command_line walks the arguments once: long options are looked up in a table, short ones
 * are read letter by letter, and both end in apply, which switches on a one-letter key and stores
 * the converted value. Rules that span several options are checked after the walk, so the order in
 * which options are given does not matter to them. Every fault goes through usage_error, which
 * throws, so a caller gets either a complete Options or a UsageError.
 */
#include "command_line.hpp"

#if defined(NODUP_UNICODE)
#include "compare_key.hpp"
#endif

#include <cstdint>
#include <cstring>

namespace nodup {

const char* const usage_line = "Usage: nodup [OPTION]... [FILE]...\n";

// The defaults quoted here are written by hand and are set elsewhere: the separators of CSV and
// TSV at the end of parse_command_line, the header count of 1 in long_options. A change there
// needs the same change here.
const char* const help_text = "Usage: nodup [OPTION]... [FILE]...\n"
                              "Blank every field that repeats an earlier field of the same line, leaving\n"
                              "the first fields of each line alone.  FILEs are read in order, as if they\n"
                              "were one; with no FILE, or when FILE is -, standard input is read.\n"
                              "\n"
                              "A line's fields are the runs of bytes ended by the separator; the bytes after\n"
                              "the last separator (where the CR of CR LF falls) are passed on unchanged and\n"
                              "never compared.  A blanked field keeps its separator.  Fields are equal when\n"
                              "their bytes are, unless -i, --normalize or --trim say otherwise; a field that\n"
                              "is not UTF-8 is then still compared by its bytes.  Bytes are never changed.\n"
                              "\n"
                              "  -o, --output=FILE     write FILE instead of standard output; a regular FILE\n"
                              "                          is replaced only when the whole run succeeded\n"
                              "  -j, --jobs=N          use N threads (default: the processors available)\n"
                              "  -k, --keep=N          never compare the first N fields of a line (default 3)\n"
                              "  -s, --separator=C     fields end with the byte C (default ';'; '\\t' is TAB)\n"
                              "      --csv             read CSV: the separator (default ',') stands between\n"
                              "                          fields, so the last field is compared too; a field\n"
                              "                          may be quoted (see below)\n"
                              "      --tsv             read TSV: as --csv with TAB, and a \" is content\n"
                              "      --lazy-quotes     with --csv, read stray quotes as content, as most CSV\n"
                              "                          readers do, instead of stopping\n"
                              "      --header[=N]      pass the first N records (default 1) unchanged; in CSV\n"
                              "                          and TSV, those of each FILE\n"
                              "  -i, --ignore-case     compare fields without regard to case: Unicode full\n"
                              "                          case folding, canonical equivalents equal\n"
                              "      --normalize       compare canonical equivalents as equal (NFC)\n"
                              "      --trim            compare fields without white space at either end\n"
                              "      --stats           print a summary line on standard error at the end\n"
                              "      --progress        show progress on standard error while running\n"
                              "                          (default: when standard error is a terminal that\n"
                              "                          standard output does not share, for a long run)\n"
                              "      --no-progress     never show progress\n"
                              "      --part=K/N        process only the K-th of N parts of the FILEs (regular\n"
                              "                          files), cut at record ends, so that the outputs of\n"
                              "                          all N parts, first to last, are the whole output\n"
                              "  -h, --help            display this help and exit\n"
                              "      --version         output version information and exit\n"
                              "\n"
                              "CSV and TSV: a record ends at an LF outside quotes; a CR just before it is\n"
                              "part of the line end.  A field that starts with \" is quoted: it ends at a \"\n"
                              "that is not doubled, and its value is the text between the quotes with \"\"\n"
                              "read as \".  Fields are compared by value, so \"a\" repeats a.  A repeat loses\n"
                              "all its bytes, quotes included; an empty value is left as it is.  A UTF-8\n"
                              "BOM at the start of a FILE passes unchanged.  Each FILE is a document of its\n"
                              "own.  A quote inside an unquoted field, a byte after a closing quote other\n"
                              "than the separator or the line end, and the end of a FILE inside quotes stop\n"
                              "the run with 'nodup: FILE:LINE: what is wrong' (--lazy-quotes: the first two\n"
                              "are content, as Python's csv module reads them with strict=False).\n"
                              "\n"
                              "Exit status is 0 on success, 1 when an input or the output failed, 2 for a\n"
                              "bad option or value.\n";

std::string version_text()
{
    // NODUP_VERSION has to be a string literal, since it is joined to its neighbours by literal
    // concatenation.
    std::string text = "nodup " NODUP_VERSION "\n";
#if defined(NODUP_UNICODE)
    text += std::string("Unicode ") + unicode_version() + " (utf8proc) for -i, --normalize and --trim\n";
#else
    text += "built without utf8proc: no -i, --normalize or --trim\n";
#endif
    return text;
}

namespace {

// One row of the long option table. The key is what apply switches on, so a long option and its
// short form share a single case there.
struct LongOption {
    const char* name;
    char key;  // the short option it stands for, or a letter of its own
    bool value;
    const char* absent = nullptr;  // the value when none is given, for an optional one
};

// A new row needs a case for its key in apply, which ignores a key it does not know. A key here is
// not by that a short option: p, n and t are refused as -p, -n and -t, because only the letters
// listed in parse_command_line are accepted after a single dash. A new name can also make an
// abbreviation ambiguous that was accepted before.
const LongOption long_options[] = {
    {"output", 'o', true},      {"jobs", 'j', true},      {"keep", 'k', true},         {"separator", 's', true},
    {"stats", 'S', false},      {"progress", 'P', false}, {"no-progress", 'N', false}, {"help", 'h', false},
    {"version", 'V', false},    {"csv", 'C', false},      {"tsv", 'T', false},         {"lazy-quotes", 'L', false},
    {"header", 'H', true, "1"}, {"part", 'p', true},      {"ignore-case", 'i', false}, {"normalize", 'n', false},
    {"trim", 't', false},
};

const char* const try_help = "Try 'nodup --help' for more information.\n";

// Reads text as a plain decimal number between low and high, both included, or throws. Signs,
// spaces and an empty text are refused, so "+4" and "" both fail; leading zeros are accepted.
std::uint64_t number(const std::string& text, const char* what, std::uint64_t low, std::uint64_t high)
{
    // a number past what 64 bits hold counts as the largest they do: above
    // any bound short of that, and as good as infinity for -k
    std::uint64_t n = 0;
    bool ok = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9')
            ok = false;
        // For a byte that is not a digit this wraps to some unsigned value, which does no harm: ok
        // is already false and n is then never returned.
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, so nothing wraps. With n at
        // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX, while a 6 lowers the
        // limit to 1844674407370955160 and n saturates. Once saturated, n is above the limit for
        // every further digit and stays there.
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    if (!ok || n < low || n > high)
        usage_error(std::string("invalid ") + what + " '" + text + "'");
    return n;
}

// K/N, both decimal numbers, 1 <= K <= N.
Part part(const std::string& text)
{
    Part p;
    const auto slash = text.find('/');
    bool ok = slash != std::string::npos;
    // Both calls share ok, so a fault in K is still seen after N has been read. Unlike number,
    // this refuses a value that overflows instead of saturating it: two huge numbers would
    // otherwise become equal and pass as K = N.
    auto decimal = [&](const std::string& digits) {
        std::uint64_t n = 0;
        ok = ok && !digits.empty();
        for (char c : digits) {
            if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10)
                ok = false;
            else
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return n;
    };
    if (ok) {
        // The split is at the first slash, so "1/2/3" leaves "2/3" for N and fails on its slash.
        p.k = decimal(text.substr(0, slash));
        p.n = decimal(text.substr(slash + 1));
    }
    // N needs no zero test of its own: K is at least 1 by then, so N = 0 fails as K > N.
    if (!ok || p.k == 0 || p.k > p.n)
        usage_error("invalid part '" + text + "' (K/N, the K-th of N parts: 1 <= K <= N)");
    return p;
}

// Returns the separator byte. The two-character escapes are tried before the length test, which
// would refuse them; a lone backslash passes as itself. The count is in bytes, so a character that
// UTF-8 writes in two bytes is refused.
char separator(const std::string& text)
{
    if (text == "\\t")
        return '\t';
    if (text == "\\\\")
        return '\\';
    if (text == "\\0")
        return '\0';
    if (text.size() != 1)
        usage_error("the separator must be one byte, not '" + text + "'");
    if (text[0] == '\n')
        usage_error("the separator cannot be the line feed");
    return text[0];
}

// Whether -s was given in the current parse. The separator's value alone cannot tell: "-s ';'
// --csv" must keep the semicolon, while "--csv" alone must switch to a comma. apply sets it, and
// parse_command_line clears it at the start and reads it at the end.
bool separator_given;

// Stores one option in o, converting and checking its value first; options without a value get an
// empty string. A repeated option overwrites the earlier one, so the last -o, -j or -k counts, as
// does the last of --progress and --no-progress.
void apply(Options& o, char key, const std::string& value)
{
    switch (key) {
    case 'o':
        if (value.empty())
            usage_error("invalid output file ''");
        o.output = value;
        break;
    // The upper bound of 4096 is also what makes the cast to unsigned lossless.
    case 'j': o.jobs = static_cast<unsigned>(number(value, "number of jobs", 1, 4096)); break;
    // Where size_t has 64 bits, a number too long for it arrives as SIZE_MAX and is accepted;
    // where it is narrower, the bound refuses what would not fit.
    case 'k': o.rule.keep = static_cast<std::size_t>(number(value, "number of fields", 0, SIZE_MAX)); break;
    case 's':
        o.rule.separator = separator(value);
        separator_given = true;
        break;
    case 'C':
    case 'T':
        // The same format twice is accepted; only a switch from one to the other fails, in either
        // order.
        if (o.reading.format != Format::list && o.reading.format != (key == 'C' ? Format::csv : Format::tsv))
            usage_error("options '--csv' and '--tsv' exclude each other");
        o.reading.format = key == 'C' ? Format::csv : Format::tsv;
        break;
    case 'L': o.reading.lazy = true; break;
    case 'H': o.reading.header = number(value, "number of header records", 0, UINT64_MAX); break;
    case 'S': o.stats = true; break;
    case 'P': o.progress = ProgressMode::on; break;
    case 'N': o.progress = ProgressMode::off; break;
    case 'h': o.help = true; break;
    case 'V': o.version = true; break;
    case 'p': o.part = part(value); break;
    case 'i': o.rule.folding.ignore_case = true; break;
    case 'n': o.rule.folding.normalize = true; break;
    case 't': o.rule.folding.trim = true; break;
    }
}

// Finds a long option by its name or by any unambiguous beginning of it: "--nor" is normalize, but
// "--no" fits no-progress as well and throws. The result points into long_options and is never
// null, since a name that fits nothing throws too.
const LongOption* find_long(const std::string& name)
{
    const LongOption* found = nullptr;
    for (const LongOption& l : long_options) {
        // An exact name returns at once, so it would win even over a longer name that begins with
        // it.
        if (name == l.name)
            return &l;
        // An empty name, as in "--=x", compares zero bytes and fits every row, so it ends as
        // ambiguous at the second one.
        if (std::strncmp(l.name, name.c_str(), name.size()) == 0) {
            if (found)
                usage_error("option '--" + name + "' is ambiguous");
            found = &l;
        }
    }
    if (!found)
        usage_error("unrecognized option '--" + name + "'");
    return found;
}

}  // namespace

// Throws the complete text to print, with the usage line and the help hint after the message.
// Callers rely on it not returning: they go straight on to use the value they have just tested.
void usage_error(const std::string& what)
{
    throw UsageError{"nodup: " + what + "\n" + usage_line + try_help};
}

Options parse_command_line(int argc, char** argv)
{
    Options o;
    separator_given = false;
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // An empty argument is also taken as a file name, since its first character reads as the
        // terminating NUL.
        if (options_end || arg == "-" || arg[0] != '-') {
            o.files.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg[1] == '-') {
            const auto equals = arg.find('=');
            const LongOption* l =
                find_long(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            std::string value;
            if (!l->value && equals != std::string::npos)
                usage_error(std::string("option '--") + l->name + "' doesn't allow an argument");
            // An optional value is taken only after an equals sign: in "--header 3" the count is 1
            // and 3 is a FILE. "--header=" does give a value, an empty one, which number refuses.
            if (l->value) {
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (l->absent)
                    value = l->absent;
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    usage_error(std::string("option '--") + l->name + "' requires an argument");
            }
            apply(o, l->key, value);
        } else {
            // Letters may be bundled until one takes a value, which is the rest of the argument
            // or, if nothing is left, the next one. "-ij4" sets i and then j to 4, while "-ji"
            // hands "i" to j as its value and fails.
            for (std::size_t at = 1; at < arg.size(); at++) {
                const char key = arg[at];
                if (!std::strchr("ojkshi", key))
                    usage_error(std::string("invalid option -- '") + key + "'");
                if (key == 'h' || key == 'i') {
                    apply(o, key, "");
                    continue;
                }
                std::string value;
                if (at + 1 < arg.size())
                    value = arg.substr(at + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    usage_error(std::string("option requires an argument -- '") + key + "'");
                apply(o, key, value);
                break;
            }
        }
    }
#if !defined(NODUP_UNICODE)
    if (o.rule.folding.any())
        usage_error("-i, --normalize and --trim need utf8proc, and this nodup was built without it "
                    "(Debian: apt-get install libutf8proc-dev, then build again)");
#endif
    // From here on files is never empty, and standard input has one spelling.
    if (o.files.empty())
        o.files.push_back("-");
    if (o.reading.lazy && o.reading.format != Format::csv)
        usage_error("option '--lazy-quotes' needs '--csv'");
    // Only CSV gives the quote a meaning of its own; in a list or in TSV it is an ordinary byte
    // and may separate fields.
    if (o.reading.format == Format::csv && o.rule.separator == '"' && separator_given)
        usage_error("the separator cannot be the quote in CSV");
    // This waits until all options are read, so that -s holds whether it stands before or after
    // --csv or --tsv.
    if (!separator_given && o.reading.format != Format::list)
        o.rule.separator = o.reading.format == Format::csv ? ',' : '\t';
    return o;
}

}  // namespace nodup
