#include "command_line.hpp"

#if defined(NODUP_UNICODE)
#include "compare_key.hpp"
#endif

#include <cstdint>
#include <cstring>

namespace nodup {

const char* const usage_line = "Usage: nodup [OPTION]... [FILE]...\n";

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
                              "  -i, --ignore-case     compare fields without regard to case: Unicode full\n"
                              "                          case folding, canonical equivalents equal\n"
                              "      --normalize       compare canonical equivalents as equal (NFC)\n"
                              "      --trim            compare fields without white space at either end\n"
                              "      --stats           print a summary line on standard error at the end\n"
                              "      --progress        show progress on standard error while running\n"
                              "                          (default: when it is a terminal and the run is long)\n"
                              "      --no-progress     never show progress\n"
                              "  -h, --help            display this help and exit\n"
                              "      --version         output version information and exit\n"
                              "\n"
                              "Exit status is 0 on success, 1 when an input or the output failed, 2 for a\n"
                              "bad option or value.\n";

std::string version_text()
{
    std::string text = "nodup 1.0\n";
#if defined(NODUP_UNICODE)
    text += std::string("Unicode ") + unicode_version() + " (utf8proc) for -i, --normalize and --trim\n";
#else
    text += "built without utf8proc: no -i, --normalize or --trim\n";
#endif
    return text;
}

namespace {

struct LongOption {
    const char* name;
    char key;  // the short option it stands for, or a letter of its own
    bool value;
};

const LongOption long_options[] = {
    {"output", 'o', true},   {"jobs", 'j', true},         {"keep", 'k', true},         {"separator", 's', true},
    {"stats", 'S', false},   {"progress", 'P', false},    {"no-progress", 'N', false}, {"help", 'h', false},
    {"version", 'V', false}, {"ignore-case", 'i', false}, {"normalize", 'n', false},   {"trim", 't', false},
};

const char* const try_help = "Try 'nodup --help' for more information.\n";

[[noreturn]] void usage_error(const std::string& what)
{
    throw UsageError{"nodup: " + what + "\n" + usage_line + try_help};
}

std::uint64_t number(const std::string& text, const char* what, std::uint64_t low, std::uint64_t high)
{
    // a number past what 64 bits hold counts as the largest they do: above
    // any bound short of that, and as good as infinity for -k
    std::uint64_t n = 0;
    bool ok = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9')
            ok = false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    if (!ok || n < low || n > high)
        usage_error(std::string("invalid ") + what + " '" + text + "'");
    return n;
}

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

void apply(Options& o, char key, const std::string& value)
{
    switch (key) {
    case 'o': o.output = value; break;
    case 'j': o.jobs = static_cast<unsigned>(number(value, "number of jobs", 1, 4096)); break;
    case 'k': o.rule.keep = static_cast<std::size_t>(number(value, "number of fields", 0, SIZE_MAX)); break;
    case 's': o.rule.separator = separator(value); break;
    case 'S': o.stats = true; break;
    case 'P': o.progress = ProgressMode::on; break;
    case 'N': o.progress = ProgressMode::off; break;
    case 'h': o.help = true; break;
    case 'V': o.version = true; break;
    case 'i': o.rule.folding.ignore_case = true; break;
    case 'n': o.rule.folding.normalize = true; break;
    case 't': o.rule.folding.trim = true; break;
    }
}

const LongOption* find_long(const std::string& name)
{
    const LongOption* found = nullptr;
    for (const LongOption& l : long_options) {
        if (name == l.name)
            return &l;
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

Options parse_command_line(int argc, char** argv)
{
    Options o;
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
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
            if (l->value) {
                if (equals != std::string::npos)
                    value = arg.substr(equals + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else
                    usage_error(std::string("option '--") + l->name + "' requires an argument");
            }
            apply(o, l->key, value);
        } else {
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
    if (o.files.empty())
        o.files.push_back("-");
    return o;
}

}  // namespace nodup
