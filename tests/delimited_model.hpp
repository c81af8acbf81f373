// The rule on CSV and TSV, written plainly, byte by byte: the model the
// nodup filter's --csv and --tsv are checked against.  And random CSV to
// check it with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nodup_test {

struct Delimited {
    bool csv = true;  // else TSV
    bool lazy = false;
    std::size_t keep = 3;
    char separator = ',';
    std::uint64_t header = 0;
};

// A FILE: its name in messages and its bytes.
struct Document {
    std::string name;
    std::string bytes;
};

struct Outcome {
    std::string out;
    std::string err;  // "" or the message line
    int status = 0;
};

// What nodup does with the documents in turn.
Outcome model(const std::vector<Document>& documents, const Delimited& how);

// The field values of each record of a well-formed document.
std::vector<std::vector<std::string>> values(const std::string& bytes, const Delimited& how);

// Random CSV from a seed: quoted fields holding the separator, CR, LF and
// doubled quotes, repeats written quoted and not, empty fields, CR LF and LF
// line ends, maybe no line end at the end.  well_formed: no fault, and no CR
// outside quotes but those of CR LF; stray: quotes inside unquoted fields and
// text after closing quotes, as lazy reading takes them.  long_quoted: some
// quoted fields of some hundred bytes with LFs, for chunk cuts inside them.
std::string random_csv(unsigned seed, std::size_t records, char separator, bool stray, bool long_quoted = false);

}  // namespace nodup_test
