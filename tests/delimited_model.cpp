/*
 * Computes the expected result of blanking repeated CSV or TSV fields, and generates documents to
 * try it on. One parser cuts a document into records, noting the byte range and the unquoted value
 * of each field. The model compares values but copies original bytes, so the quoting of kept
 * fields and the line ends come through unchanged; it stops at the first fault. The generator does
 * not use the parser and draws all its choices from one seed.
 */
#include "delimited_model.hpp"

#include <random>
#include <set>

namespace nodup_test {
namespace {

struct Field {
    std::size_t start, end;  // its bytes, without the CR of CR LF
    std::string value;
};

// When fault is not empty, fields holds just the fields before the faulty one.
struct Record {
    std::size_t line;
    std::vector<Field> fields;
    std::size_t end;  // the line end (or the end of the document) after it
    std::string fault;
};

// Reads the record at `at`; at is left after its line end.
Record read_record(const std::string& s, std::size_t& at, std::size_t line, const Delimited& how)
{
    Record r{line, {}, 0, ""};
    const std::size_t n = s.size();
    for (;;) {
        Field f{at, at, ""};
        bool line_end = false;
        // Appends to f.value instead of replacing it, so lazy reading can use it for text after a
        // closing quote: "a"b has the value ab.
        auto unquoted = [&] {  // up to the separator or the line end
            for (; at < n && s[at] != how.separator && s[at] != '\n'; at++) {
                if (how.csv && !how.lazy && s[at] == '"' && r.fault.empty())
                    r.fault = "quote inside an unquoted field";
                f.value += s[at];
            }
            f.end = at;
            // This CR belongs to the line end but was appended above, so it leaves both the range
            // and the value. The test on f.start keeps an empty field from looking at the byte
            // before it.
            if ((at == n || s[at] == '\n') && f.end > f.start && s[at - 1] == '\r') {
                f.end--;
                f.value.pop_back();
            }
        };
        if (how.csv && at < n && s[at] == '"') {
            for (at++;; at++) {
                if (at == n) {
                    r.fault = "end of file inside a quoted field";
                    return r;
                }
                if (s[at] == '"') {
                    // A doubled quote stands for one: at moves to the second, which is appended
                    // below.
                    if (at + 1 < n && s[at + 1] == '"') {
                        at++;
                    } else {
                        at++;
                        break;
                    }
                }
                f.value += s[at];
            }
            f.end = at;
            // A line end right after the closing quote is no stray byte, even in strict reading.
            // f.end is already set, so the CR stays outside the field.
            const bool crlf = at < n && s[at] == '\r' && (at + 1 == n || s[at + 1] == '\n');
            if (at < n && s[at] != how.separator && s[at] != '\n' && !crlf) {
                if (!how.lazy) {
                    r.fault = "unexpected byte after a closing quote";
                    return r;
                }
                unquoted();
            }
            if (crlf)
                at++;
        } else {
            unquoted();
        }
        if (!r.fault.empty())
            return r;
        r.fields.push_back(f);
        if (at < n && s[at] == how.separator) {
            at++;
            continue;
        }
        line_end = at < n;  // an LF, or the end of the document
        r.end = at;
        at += line_end;
        return r;
    }
}

}  // namespace

Outcome model(const std::vector<Document>& documents, const Delimited& how)
{
    Outcome o;
    for (const Document& d : documents) {
        const std::string& s = d.bytes;
        // A byte order mark is copied but not parsed, so a quote right after it still opens a
        // quoted field.
        std::size_t at = s.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
        o.out += s.substr(0, at);
        for (std::uint64_t index = 0; at < s.size(); index++) {
            std::size_t line = 1;
            // Counts every LF before the record, those inside quoted fields too, so a message
            // names the line where the record starts.
            for (std::size_t i = 0; i < at; i++)
                line += s[i] == '\n';
            const std::size_t start = at;
            const Record r = read_record(s, at, line, how);
            if (!r.fault.empty()) {
                // out keeps the records before the faulty one; later documents are not read.
                o.err = "nodup: " + d.name + ":" + std::to_string(line) + ": " + r.fault + "\n";
                o.status = 1;
                return o;
            }
            std::set<std::string> seen;
            std::size_t copied = start;
            for (std::size_t i = 0; i < r.fields.size(); i++) {
                const Field& f = r.fields[i];
                // The order matters: header, kept and empty fields never enter seen, so a later
                // field equal to a kept one is not yet a repeat.
                if (index < how.header || i < how.keep || f.value.empty() || seen.insert(f.value).second)
                    continue;
                // Leaves out the whole range of the repeat, quotes included. With keep 3,
                // a,b,c,x,"x" becomes a,b,c,x, with an empty last field.
                o.out += s.substr(copied, f.start - copied);
                copied = f.end;
            }
            o.out += s.substr(copied, at - copied);
        }
    }
    return o;
}

std::vector<std::vector<std::string>> values(const std::string& bytes, const Delimited& how)
{
    std::vector<std::vector<std::string>> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Record r = read_record(bytes, at, 0, how);
        records.emplace_back();
        for (const Field& f : r.fields)
            records.back().push_back(f.value);
    }
    return records;
}

std::string random_csv(unsigned seed, std::size_t records, char separator, bool stray, bool long_quoted)
{
    // The one source of choices: an added or moved pick changes the documents that existing seeds
    // give.
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    auto text = [&](unsigned size, bool quoted) {
        const std::string plain = "abc \xe9";
        const std::string special = std::string(1, separator) + "\r\n\"";
        std::string t;
        for (unsigned i = 0; i < size; i++) {
            if (quoted && pick(4) == 0) {
                const char c = special[pick(4)];
                t += c == '"' ? "\"\"" : std::string(1, c);
            } else {
                t += plain[pick(static_cast<unsigned>(plain.size()))];
            }
        }
        return t;
    };
    std::string out;
    for (std::size_t r = 0; r < records; r++) {
        // One record in twelve is wide, with 40 to 139 fields; the others have 1 to 9.
        const unsigned fields = pick(12) == 0 ? 40 + pick(100) : 1 + pick(9);
        std::vector<std::string> made;  // unquoted text of the fields so far
        for (unsigned f = 0; f < fields; f++) {
            if (f)
                out += separator;
            std::string value;
            const unsigned kind = pick(10);
            if (kind < 3 && !made.empty())
                value = made[pick(static_cast<unsigned>(made.size()))];
            else if (kind < 4)
                value = "";
            else
                value = text(pick(6) == 0 ? 17 + pick(20) : pick(8), false);
            made.push_back(value);
            const unsigned how = pick(8);
            if (how == 0 && long_quoted) {
                out += '"' + text(100 + pick(400), true) + "\n\"";
            } else if (how < 3) {
                // quoted, maybe holding the specials
                std::string quoted;
                // value holds no quotes, so it needs no doubling here.
                for (char c : value)
                    quoted += c;
                if (pick(3) == 0)
                    quoted += text(1 + pick(4), true);
                out += '"' + quoted + '"';
                if (stray && pick(4) == 0)
                    out += text(1 + pick(3), false) + (pick(2) ? "\"" : "");  // text after the closing quote
            } else if (stray && pick(5) == 0 && !value.empty()) {
                // An empty value is excluded because the quote would then come first and open a
                // quoted field.
                out += value + "\"" + text(pick(3), false);  // a quote inside an unquoted field
            } else {
                out += value;
            }
        }
        out += pick(3) == 0 ? "\r\n" : "\n";
    }
    if (seed % 3 == 0 && !out.empty()) {
        out.pop_back();  // no line end after the last record
        if (!out.empty() && out.back() == '\r')
            out.pop_back();
    }
    return out;
}

}  // namespace nodup_test
