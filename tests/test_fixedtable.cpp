// nodup-fixedtable and nodup-fixedtable-guarded, side by side: the two
// differ only in what an empty slot (one no record has filled) turns into,
// so every row states both outputs. Their failures are in the table of
// failures.
#include "harness.hpp"

#include <map>
#include <random>
#include <string>
#include <vector>

using harness::Expect;

namespace {

const std::string plain = NODUP_FIXEDTABLE_PATH;
const std::string guarded = NODUP_FIXEDTABLE_GUARDED_PATH;

// In the expected outputs a run of these stands for slots written as a bare separator. Where the
// text before it lacks its own, the first one closes that field: "a;b;c;x" + semis(42) is the
// separator of x and 41 blank slots.
std::string semis(std::size_t n)
{
    return std::string(n, ';');
}

// Every field gets its ";", the last included, so the number of separators is the number of
// fields. An empty string gives a bare ";", which is also how the expected outputs spell a blanked
// field. Line ends and tails are left to the caller.
std::string join(const std::vector<std::string>& fields)
{
    std::string s;
    for (const auto& f : fields)
        s += f + ";";
    return s;
}

// 45 distinct fields p0..p44 (or longer ones), with some replaced.
std::vector<std::string> fields45(const std::map<int, std::string>& replace = {}, const std::string& stem = "p")
{
    std::vector<std::string> f;
    // Positions count from zero: key 3 is the fourth field, the first one judged for repeats. A
    // key outside 0 to 44 has no effect.
    for (int k = 0; k < 45; k++)
        f.push_back(replace.contains(k) ? replace.at(k) : stem + std::to_string(k));
    return f;
}

std::string rec45(const std::map<int, std::string>& replace = {})
{
    return join(fields45(replace));
}

// Both outputs spell their line ends as CR LF, whichever way the records in the list end.
struct Row {
    const char* name;
    std::string list;
    std::string plain_out;
    std::string guarded_out;
};

void check_both(const Row& row, int status = 0)
{
    // The trace covers both checks below, so a mismatch in either program is reported with the
    // row's name.
    SCOPED_TRACE(row.name);
    harness::check(plain, row.list, Expect{row.plain_out, status});
    harness::check(guarded, row.list, Expect{row.guarded_out, status});
}

// The length is given because a string built from the bare literal would stop at the NUL and hold
// just "a". The two values agree up to and including the NUL and differ in the third byte alone.
const std::string nul_a("a\0b", 3);
const std::string nul_b("a\0c", 3);
// Equal lengths and different bytes: the length alone cannot tell these two apart.
const std::string long_a(5000, 'L');
const std::string long_b(5000, 'M');

TEST(Fixedtable, FullRecords)
{
    // The first x stays at position 3 and the repeat at 10 shrinks to its separator. Four rows
    // share this output, since neither the kind of line end nor a tail may show in it.
    const std::string same = rec45({{3, "x"}, {10, ""}}) + "\r\n";
    // A record of 45 fields leaves no slot empty, so the two outputs differ only in rows where a
    // shorter record follows. In "a;b;c;d;x" CR LF the x has no separator and is a dropped tail,
    // which leaves slots 4 to 44 empty: 41 slots, for which plain writes 40 separators and guarded
    // none.
    const std::vector<Row> rows = {
        {"positions 3 and 10 equal", rec45({{3, "x"}, {10, "x"}}) + "\n", same, same},
        {"tail dropped", rec45({{3, "x"}, {10, "x"}}) + "t\n", same, same},
        {"CR LF line end", rec45({{3, "x"}, {10, "x"}}) + "\r\n", same, same},
        {"last record without LF", rec45({{3, "x"}, {10, "x"}}) + "tail", same, same},
        {"three equal, first kept", rec45({{4, "q"}, {5, "q"}, {44, "q"}}) + "\n",
         rec45({{4, "q"}, {5, ""}, {44, ""}}) + "\r\n", rec45({{4, "q"}, {5, ""}, {44, ""}}) + "\r\n"},
        {"equal to leading fields only", rec45({{3, "p0"}, {4, "p1"}, {5, "p2"}}) + "\n",
         rec45({{3, "p0"}, {4, "p1"}, {5, "p2"}}) + "\r\n", rec45({{3, "p0"}, {4, "p1"}, {5, "p2"}}) + "\r\n"},
        {"case and spaces differ", rec45({{3, "abc"}, {4, "Abc"}, {5, " abc"}, {6, "abc "}}) + "\n",
         rec45({{3, "abc"}, {4, "Abc"}, {5, " abc"}, {6, "abc "}}) + "\r\n",
         rec45({{3, "abc"}, {4, "Abc"}, {5, " abc"}, {6, "abc "}}) + "\r\n"},
        {"empty candidates keep their separators", rec45({{3, ""}, {7, ""}, {30, ""}}) + "\n",
         rec45({{3, ""}, {7, ""}, {30, ""}}) + "\r\n", rec45({{3, ""}, {7, ""}, {30, ""}}) + "\r\n"},
        {"NUL bytes compared over the full length", rec45({{3, nul_a}, {4, nul_b}, {5, nul_a}, {6, "a"}}) + "\n",
         rec45({{3, nul_a}, {4, nul_b}, {5, ""}, {6, "a"}}) + "\r\n",
         rec45({{3, nul_a}, {4, nul_b}, {5, ""}, {6, "a"}}) + "\r\n"},
        {"lone CR is content", rec45({{3, "x\ry"}, {4, "x\r"}, {5, "x"}, {6, "x\ry"}}) + "\n",
         rec45({{3, "x\ry"}, {4, "x\r"}, {5, "x"}, {6, ""}}) + "\r\n",
         rec45({{3, "x\ry"}, {4, "x\r"}, {5, "x"}, {6, ""}}) + "\r\n"},
        {"CR LF inside a field reads as LF, which ends the record", rec45() + "\n" + "a;b;c;d;x\r\ny;\n",
         rec45() + "\r\n" + "a;b;c;d;" + semis(40) + "\r\n" + "y;" + semis(41) + "\r\n",
         rec45() + "\r\n" + "a;b;c;d;\r\n" + "y;\r\n"},
        {"0x1A ends the input", rec45() + "\n\x1A" + rec45() + "\n", rec45() + "\r\n", rec45() + "\r\n"},
        {"0x1A inside a record", rec45() + "\n" + "a;b;c;d;\x1A" + "e;\n",
         rec45() + "\r\n" + "a;b;c;d;" + semis(40) + "\r\n", rec45() + "\r\n" + "a;b;c;d;\r\n"},
        {"empty list.txt", "", "", ""},
        {"long equal fields", rec45({{3, long_a}, {4, long_b}, {44, long_a}}) + "\n",
         rec45({{3, long_a}, {4, long_b}, {44, ""}}) + "\r\n", rec45({{3, long_a}, {4, long_b}, {44, ""}}) + "\r\n"},
    };
    for (const auto& row : rows)
        check_both(row);
}

// Each row is a single run, so a record starts with the slots as the one before left them. After
// a;b;c;d;d; plain has slot 4 blank, slot 5 empty and slots 6 to 44 blank; a;b;c;d; then writes
// slot 4 and those 39, which makes semis(40). Guarded has only slot 4 blank and writes one
// separator.
TEST(Fixedtable, ShortRecords)
{
    // The counts for plain follow from comparing empty slots too: the first empty one from slot 3
    // on writes nothing, and the later ones equal it, turn blank and write ";". An empty record
    // has 42 such slots, hence 41 separators; a;b;c;d;d; leaves slots 5 to 44, which are 40, hence
    // 39. Slots 0 to 2 are not judged and write nothing when empty. Guarded leaves empty slots
    // empty.
    const std::vector<Row> rows = {
        {"first record a;b;c;d;d;", "a;b;c;d;d;\n", "a;b;c;d;;" + semis(39) + "\r\n", "a;b;c;d;;\r\n"},
        {"first record empty", "\n", semis(41) + "\r\n", "\r\n"},
        {"first record without separator", "abc\n", semis(41) + "\r\n", "\r\n"},
        {"first record of three fields", "a;b;c;t\n", "a;b;c;" + semis(41) + "\r\n", "a;b;c;\r\n"},
        {"blank slots persist into the next record", "a;b;c;d;d;\na;b;c;d;e;f;\n",
         "a;b;c;d;;" + semis(39) + "\r\n" + "a;b;c;d;e;f;" + semis(39) + "\r\n",
         "a;b;c;d;;\r\n"
         "a;b;c;d;e;f;\r\n"},
        {"a blank slot is written where the record has no field", "a;b;c;d;d;\na;b;c;d;\n",
         "a;b;c;d;;" + semis(39) + "\r\n" + "a;b;c;d;" + semis(40) + "\r\n",
         "a;b;c;d;;\r\n"
         "a;b;c;d;;\r\n"},
        {"an empty field repeated leaves a blank slot", "a;b;c;;;\na;b;c;\n",
         "a;b;c;" + semis(41) + "\r\n" + "a;b;c;" + semis(41) + "\r\n",
         "a;b;c;;;\r\n"
         "a;b;c;;\r\n"},
        {"a blank slot is refreshed by a later field", "a;b;c;d;d;\na;b;c;d;e;\n",
         "a;b;c;d;;" + semis(39) + "\r\n" + "a;b;c;d;e;" + semis(39) + "\r\n",
         "a;b;c;d;;\r\n"
         "a;b;c;d;e;\r\n"},
        {"an empty field equals the blank slot", "a;b;c;d;d;\na;b;c;;;\n",
         "a;b;c;d;;" + semis(39) + "\r\n" + "a;b;c;" + semis(41) + "\r\n",
         "a;b;c;d;;\r\n"
         "a;b;c;;;\r\n"},
        {"a full record after short ones depends on nothing else",
         "\na;b;c;d;d;\n" + rec45({{3, "x"}, {10, "x"}}) + "\n",
         semis(41) + "\r\n" + "a;b;c;d;;" + semis(40) + "\r\n" + rec45({{3, "x"}, {10, ""}}) + "\r\n",
         "\r\n"
         "a;b;c;d;;\r\n" +
             rec45({{3, "x"}, {10, ""}}) + "\r\n"},
    };
    for (const auto& row : rows)
        check_both(row);
}

// Fields after the 45th are written unchanged after the 45 slots, repeats
// included; the tail after them is still dropped.
TEST(Fixedtable, MoreThan45Fields)
{
    // In the last row slot 20 is blanked by the first record. The four fields after it leave 40
    // empty slots beside that blank one: plain writes 39 separators for the empty ones and one for
    // slot 20, guarded just the one.
    const std::vector<Row> rows = {
        {"one more field, repeating", rec45({{3, "x"}}) + "x;\n", rec45({{3, "x"}}) + "x;\r\n",
         rec45({{3, "x"}}) + "x;\r\n"},
        {"extra fields and a tail", rec45({{3, "x"}, {9, "x"}}) + "x;;p3;p3;tail\n",
         rec45({{3, "x"}, {9, ""}}) + "x;;p3;p3;\r\n", rec45({{3, "x"}, {9, ""}}) + "x;;p3;p3;\r\n"},
        {"only a tail after 45 fields", rec45() + "tail\r\n", rec45() + "\r\n", rec45() + "\r\n"},
        {"extra fields, then a short record", rec45({{20, "p3"}}) + "e1;e2;\n" + "a;b;c;d;\n",
         rec45({{20, ""}}) + "e1;e2;\r\n" + "a;b;c;d;" + semis(40) + "\r\n",
         rec45({{20, ""}}) + "e1;e2;\r\n" + "a;b;c;d;;\r\n"},
    };
    for (const auto& row : rows)
        check_both(row);
}

// A slot that referred into the line for an earlier, longer record is empty
// once a record has no field there, as if never filled; blank slots persist.
// The long fields make the line grow and move between records, so a slot
// left pointing at the old storage would be a read of freed memory.
TEST(Fixedtable, FieldCountsShrinkAndGrow)
{
    std::vector<std::string> long_fields;
    // Lengths run from 4000 to 4009 and letters from A to J, so no two fields are equal until the
    // next line plants a repeat.
    for (int k = 0; k < 10; k++)
        long_fields.push_back(std::string(4000 + k, static_cast<char>('A' + k)));
    // Slot 7 is the one that turns blank here; long_written has to be emptied at the same
    // position.
    long_fields[7] = long_fields[4];
    std::vector<std::string> long_written = long_fields;
    long_written[7] = "";
    // These 45 fields take over 135000 bytes, against some 40000 for long_fields. The repeat sits
    // at position 40, beyond the ten long fields, so its blank slot outlives a record that has no
    // field there.
    const auto big45 = fields45({{3, "x"}, {40, "x"}}, std::string(3000, 'z'));
    const auto big45_written = fields45({{3, "x"}, {40, ""}}, std::string(3000, 'z'));

    // The last row shows what persists: "k;" comes after slot 40 was blanked by the first record
    // and slot 7 by the second, so guarded writes "k;" and two separators. In plain slot 3 is the
    // first empty one and writes nothing, and slots 4 to 44 give the 41.
    const std::vector<Row> rows = {
        {"full, then five fields", rec45({{3, "x"}, {20, "x"}}) + "\n" + "a;b;c;d;e;\n",
         rec45({{3, "x"}, {20, ""}}) + "\r\n" + "a;b;c;d;e;" + semis(39) + "\r\n",
         rec45({{3, "x"}, {20, ""}}) + "\r\n" + "a;b;c;d;e;;\r\n"},
        {"seven fields, then four with a tail over the old places", "a;b;c;d;e;f;g;\na;b;c;d;efg\n",
         "a;b;c;d;e;f;g;" + semis(37) + "\r\n" + "a;b;c;d;" + semis(40) + "\r\n",
         "a;b;c;d;e;f;g;\r\n"
         "a;b;c;d;\r\n"},
        {"short fields, long fewer fields, short, long full",
         rec45() + "\n" + join(long_fields) + "\n" + "a;b;c;\n" + join(big45) + "tail\n" + "a;b;c;d;\n",
         rec45() + "\r\n" + join(long_written) + semis(34) + "\r\n" + "a;b;c;" + semis(41) + "\r\n" +
             join(big45_written) + "\r\n" + "a;b;c;d;" + semis(40) + "\r\n",
         rec45() + "\r\n" + join(long_written) + "\r\n" + "a;b;c;;\r\n" + join(big45_written) + "\r\n" +
             "a;b;c;d;;\r\n"},
        {"long record, then a longer one with fewer fields",
         join(big45) + "\n" + join(long_fields) + std::string(20000, 't') + "\n" + "k;\n",
         join(big45_written) + "\r\n" + join(long_written) + semis(34) + "\r\n" + "k;" + semis(41) + "\r\n",
         join(big45_written) + "\r\n" + join(long_written) + ";\r\n" + "k;;;\r\n"},
    };
    for (const auto& row : rows)
        check_both(row);
}

// Many full records: each one's output depends only on itself, so it is the
// rule applied to the 45 slots, with the fields after them as they are.
TEST(Fixedtable, ManyFullRecordsMatchTheRule)
{
    // No word may hold ";" or LF, which would change the number of fields. The lone CR stays
    // content because a ";" follows it, and the word with a NUL needs its length spelled out.
    const std::vector<std::string> words = {
        "", "a", "b", "ab", "A", "a ", " a", "\r", "x\ry", std::string("n\0", 2), "longer word"};
    harness::Random gen(6);
    std::string list;
    for (int r = 0; r < 4000; r++) {
        list += "id" + std::to_string(r) + ";2024-01-01;name;";
        // The 42 positions draw from 11 words, so each record has at least 31 repeats to blank.
        for (int k = 3; k < 45; k++)
            list += words[gen() % words.size()] + ";";
        // The last ending adds fields 46 and 47 before its tail: a and b must be written even when
        // a slot already holds the same word.
        const char* const ends[] = {"\n", "\r\n", "tail\n", "a;b;tail\r\n"};
        list += ends[gen() % 4];
    }
    // One expected text serves both programs because every record fills all 45 slots, so none is
    // ever empty. The limit of 45 keeps the extra fields out of the comparison.
    const std::string expected = harness::blank_repeats(list, {.text_mode = true, .judged = 45, .line_end = "\r\n"});
    harness::check(plain, list, Expect{expected});
    harness::check(guarded, list, Expect{expected});
}

// A blanked slot equals every later slot that holds an empty field (";"),
// so those turn blank too and stay blank where a shorter record has no
// field; the slots after a short record's fields keep their blank or empty
// state from one record to the next.
TEST(Fixedtable, BlankSlotsAcrossRecords)
{
    // In the first row the 40 empty fields equal blank slot 4 and turn blank with it; had they
    // stayed fields, guarded would write one separator after "a;b;c;d;" instead of 41. In the
    // second row a;b;c;;;x;; blanks slots 4 and 6 and refreshes slot 5 with x, so the empty record
    // after it makes guarded write exactly two separators.
    const std::vector<Row> rows = {
        {"empty fields after a blanked one, then a short record", "a;b;c;x;x;" + semis(40) + "\n" + "a;b;c;d;\n",
         "a;b;c;x" + semis(42) + "\r\n" + "a;b;c;d" + semis(42) + "\r\n",
         "a;b;c;x" + semis(42) + "\r\n" + "a;b;c;d" + semis(42) + "\r\n"},
        {"short records of changing lengths",
         "a;b;c;d;e;d;f;g;\na;b;c;d;e;d;f;g;\na;b;c;;\na;b;c;;;x;;\n\na;b;c;d;d;;e;f;g;h;i;\n",
         "a;b;c;d;e;;f;g" + semis(37) + "\r\n" + "a;b;c;d;e;;f;g" + semis(37) + "\r\n" + "a;b;c" + semis(42) + "\r\n" +
             "a;b;c;;;x" + semis(40) + "\r\n" + semis(41) + "\r\n" + "a;b;c;d;;;e;f;g;h;i" + semis(35) + "\r\n",
         "a;b;c;d;e;;f;g;\r\n"
         "a;b;c;d;e;;f;g;\r\n"
         "a;b;c;;;\r\n"
         "a;b;c;;;x;;\r\n"
         ";;\r\n"
         "a;b;c;d;;;e;f;g;h;i;\r\n"},
    };
    for (const auto& row : rows)
        check_both(row);
}

}  // namespace
