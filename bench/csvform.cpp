// csvform: the CSV and TSV forms of a list file, for the benchmark.
//
// usage: csvform csv|quoted|tsv [--seed N] < list.txt > out
//
// Each record's last separator (the `;` before the line end) is left out, so
// the separator stands between fields.  csv: about 15% of the candidate
// fields (the fourth field on) are quoted, and 0.3% hold a `;` or an LF
// inside their quotes; quoted: every field is quoted, with the same 0.3%;
// tsv: `;` becomes TAB and nothing is quoted.  The list's words hold no `"`.
// The same input and seed always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    // true with probability per_mille / 1000
    bool chance(unsigned per_mille) { return (next() >> 32) % 1000 < per_mille; }
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string given = argc >= 2 ? argv[1] : "";
    if (given != "csv" && given != "quoted" && given != "tsv") {
        std::fputs("usage: csvform csv|quoted|tsv [--seed N] < list.txt > out\n", stderr);
        return 2;
    }
    const std::string form = argv[1];
    Rng rng{argc >= 4 && std::string(argv[2]) == "--seed" ? std::strtoull(argv[3], nullptr, 10) : 1};
    const char separator = form == "tsv" ? '\t' : ';';
    std::string line, out;
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&buffer, &capacity, stdin)) > 0) {
        line.assign(buffer, static_cast<size_t>(got));
        size_t body = line.size();
        while (body && (line[body - 1] == '\n' || line[body - 1] == '\r'))
            body--;
        const std::string end = line.substr(body);
        line.resize(body);
        if (!line.empty() && line.back() == ';')
            line.pop_back();
        out.clear();
        size_t position = 0, start = 0;
        for (;;) {
            const size_t stop = std::min(line.find(';', start), line.size());
            const std::string field = line.substr(start, stop - start);
            if (position)
                out += separator;
            // the same draws for every form, so that the CSV forms hold the same values
            const bool candidate = position >= 3;
            const bool odd = candidate && rng.chance(3);
            const bool some = candidate && rng.chance(147);
            const bool special = odd && form != "tsv";
            const bool quoted = form == "quoted" || special || (form == "csv" && some);
            if (quoted)
                out += '"';
            if (special) {
                out += field.substr(0, field.size() / 2);
                out += (field.size() & 1) ? ';' : '\n';
                out += field.substr(field.size() / 2);
            } else {
                out += field;
            }
            if (quoted)
                out += '"';
            position++;
            if (stop == line.size())
                break;
            start = stop + 1;
        }
        out += end;
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::free(buffer);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
