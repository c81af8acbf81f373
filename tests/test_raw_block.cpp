// Unit tests of the block file, the byte primitives and the platform calls
// under them, in the hosted build (where the sanitizers watch them).
#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "block.hpp"

namespace fs = std::filesystem;

namespace {

int sign(long long v)
{
    return (v > 0) - (v < 0);
}

// Two pages, the second made inaccessible: bytes placed to end at the first
// page's end are followed by memory whose touch is fatal.
struct guarded_page {
    char* page = nullptr;
    size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    guarded_page()
    {
        void* p = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        page = static_cast<char*>(p);
        if (mprotect(page + size, size, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
        std::memset(page, 'x', size);
    }
    ~guarded_page() { munmap(page, 2 * size); }
    char* end() const { return page + size; }
};

// The plain byte loop the word-at-a-time search must agree with.
const char* reference_find(const char* s, int value)
{
    while (*s && *s != static_cast<char>(value))
        s++;
    return s;
}

std::string show_offsets(size_t align, size_t hit)
{
    return "alignment " + std::to_string(align) + ", hit at " + std::to_string(hit);
}

}  // namespace

// ---- compare bytes -------------------------------------------------------

TEST(RawBlockCompare, NamedCases)
{
    EXPECT_EQ(compare_bytes("x", "y", 0), 0);
    EXPECT_EQ(compare_bytes("abc", "abd", 3), -1);
    EXPECT_EQ(compare_bytes("\x80", "\x7f", 1), 1);
    EXPECT_EQ(compare_bytes("\xff", "\x00", 1), 255);
    EXPECT_EQ(compare_bytes("\x00", "\xff", 1), -255);
    EXPECT_EQ(compare_bytes("same", "same", 4), 0);
}

// Every count from 0 to 100, a difference at every index (or none), with
// bytes on both sides of 0x80, against memcmp's sign and the exact byte
// difference; the bytes after the first difference pull the other way, so
// only the first one may decide.  Both ranges start at varied alignments.
TEST(RawBlockCompare, EveryCountAndIndexAgainstMemcmp)
{
    const unsigned char pairs[][2] = {{'c', 'd'},   {'d', 'c'},   {0x80, 0x7F}, {0x7F, 0x80},
                                      {0xFF, 0x00}, {0x00, 0xFF}, {0x01, 0xFE}};
    harness::Random rng(7);
    std::vector<unsigned char> a(200), b(200);
    for (size_t count = 0; count <= 100; count++) {
        for (size_t diff = 0; diff <= count; diff++) {
            for (const auto& pair : pairs) {
                size_t oa = rng() % 32, ob = rng() % 32;
                for (size_t i = 0; i < count; i++)
                    a[oa + i] = b[ob + i] = static_cast<unsigned char>(rng());
                if (diff < count) {
                    a[oa + diff] = pair[0];
                    b[ob + diff] = pair[1];
                    for (size_t i = diff + 1; i < count; i++) {
                        a[oa + i] = pair[1];
                        b[ob + i] = pair[0];
                    }
                }
                int64_t got = compare_bytes(&a[oa], &b[ob], count);
                int expected = std::memcmp(&a[oa], &b[ob], count);
                SCOPED_TRACE("count " + std::to_string(count) + ", difference at " + std::to_string(diff));
                ASSERT_EQ(sign(got), sign(expected));
                if (diff < count)
                    ASSERT_EQ(got, int64_t(pair[0]) - int64_t(pair[1]));
                else
                    ASSERT_EQ(got, 0);
            }
        }
    }
}

// Ranges that end at the last byte before an unmapped page, and start at
// the first byte after one: no load may leave them.
TEST(RawBlockCompare, StaysInsideRangesAtPageEdges)
{
    guarded_page g;
    for (size_t count = 0; count <= 100; count++) {
        char* a = g.end() - count;
        char* b = g.page;
        std::memset(g.page, 'q', g.size);
        EXPECT_EQ(compare_bytes(a, b, count), 0) << count;
        EXPECT_EQ(compare_bytes(b, a, count), 0) << count;
        if (count > 0) {
            a[count - 1] = 'r';
            EXPECT_EQ(compare_bytes(a, b, count), 1) << count;
            EXPECT_EQ(compare_bytes(b, a, count), -1) << count;
        }
    }
}

// Every count up to 32, a difference at every index (or none, or only past
// the count, where bytes are read but must not count), at varied alignments.
TEST(RawBlockCompare, ShortCompareLooksOnlyAtTheCount)
{
    harness::Random rng(5);
    std::vector<unsigned char> a(100), b(100);
    for (size_t count = 0; count <= 32; count++) {
        for (size_t diff = 0; diff < 32; diff++) {
            size_t oa = rng() % 32, ob = rng() % 32;
            for (size_t i = 0; i < 32; i++)
                a[oa + i] = b[ob + i] = static_cast<unsigned char>(rng());
            b[ob + diff] = static_cast<unsigned char>(a[oa + diff] ^ (diff % 2 ? 0x80 : 0x01));
            SCOPED_TRACE("count " + std::to_string(count) + ", difference at " + std::to_string(diff));
            EXPECT_EQ(same_short(&a[oa], &b[ob], count), diff >= count);
            EXPECT_EQ(same_short(&b[ob], &a[oa], count), diff >= count);
            b[ob + diff] = a[oa + diff];
            EXPECT_TRUE(same_short(&a[oa], &b[ob], count));
        }
    }
}

// ---- copy, move, fill ----------------------------------------------------

TEST(RawBlockCopy, CopiesExactlyTheCountAndReturnsDestination)
{
    for (size_t count = 0; count <= 100; count++) {
        std::string src(count, '\0'), dst(count + 16, '#');
        for (size_t i = 0; i < count; i++)
            src[i] = static_cast<char>(0x80 + i);
        EXPECT_EQ(copy_bytes(&dst[8], src.data(), count), &dst[8]);
        EXPECT_EQ(dst, std::string(8, '#') + src + std::string(8, '#')) << count;
    }
}

// The count bytes arrive whatever the count; at most 31 bytes after them
// are written too, and none before.
TEST(RawBlockCopy, WideCopyCopiesTheCountInSteps)
{
    for (size_t count = 0; count <= 100; count++) {
        std::string src(count + 32, '\0'), dst(count + 64, '#');
        for (size_t i = 0; i < src.size(); i++)
            src[i] = static_cast<char>(0x80 + i);
        copy_wide(&dst[8], src.data(), count);
        SCOPED_TRACE(count);
        EXPECT_EQ(dst.substr(0, 8), std::string(8, '#'));
        EXPECT_EQ(dst.substr(8, count), src.substr(0, count));
        size_t written = (count + 31) / 32 * 32;
        EXPECT_EQ(dst.substr(8 + written), std::string(dst.size() - 8 - written, '#'));
    }
}

TEST(RawBlockCopy, ForwardsOverlapWithDestinationBelowSource)
{
    std::string s = "0123456789abcdef";
    copy_bytes(s.data(), &s[3], 13);
    EXPECT_EQ(s, "3456789abcdefdef");
}

// Both overlap directions, every shift up to 40 either way, against a copy
// through a separate buffer; a forward copy afterwards shows the direction
// flag was put back.
TEST(RawBlockMove, OverlapInBothDirections)
{
    for (int shift = -40; shift <= 40; shift++) {
        for (size_t count = 0; count <= 100; count++) {
            std::vector<char> buf(200), expected;
            for (size_t i = 0; i < buf.size(); i++)
                buf[i] = static_cast<char>(i * 7 + 1);
            expected = buf;
            size_t from = 50, to = static_cast<size_t>(50 + shift);
            std::vector<char> tmp(expected.begin() + from, expected.begin() + from + count);
            std::copy(tmp.begin(), tmp.end(), expected.begin() + to);
            ASSERT_EQ(move_bytes(&buf[to], &buf[from], count), &buf[to]);
            ASSERT_EQ(buf, expected) << "shift " << shift << ", count " << count;
            char fwd[4] = {'a', 'b', 'c', 'd'}, out[4] = {};
            copy_bytes(out, fwd, 4);
            ASSERT_EQ(std::string(out, 4), "abcd");
        }
    }
}

TEST(RawBlockFill, FillsExactlyTheCount)
{
    for (int value : {0, int(';'), 0x80, 0xFF, 0x1FF}) {
        for (size_t count = 0; count <= 100; count++) {
            std::string s(count + 16, '#');
            EXPECT_EQ(fill_bytes(&s[8], value, count), &s[8]);
            EXPECT_EQ(s, std::string(8, '#') + std::string(count, static_cast<char>(value)) + std::string(8, '#'));
        }
    }
}

// ---- find byte or NUL, find byte -----------------------------------------

// Seed strings run at every alignment and with the hit at every offset of
// a word: bytes before the hit that are near the patterns the word test
// works with (0x01, 0x80, 0x81, the value plus or minus one, the value with
// its high bit flipped), and after the terminator more copies of the value
// that must never be found.
TEST(RawBlockFind, EveryAlignmentAndHitOffset)
{
    const int values[] = {';', 0x80, 0xFF, 0x01, 0x7F, 0};
    for (int value : values) {
        const unsigned char v = static_cast<unsigned char>(value);
        const unsigned char near[] = {0x01,
                                      0x80,
                                      0x81,
                                      0xFE,
                                      static_cast<unsigned char>(v + 1),
                                      static_cast<unsigned char>(v - 1),
                                      static_cast<unsigned char>(v ^ 0x80),
                                      'a'};
        for (size_t align = 0; align < 16; align++) {
            for (size_t hit = 0; hit < 40; hit++) {
                for (bool hit_is_nul : {false, true}) {
                    alignas(8) unsigned char buf[128];
                    std::memset(buf, v, sizeof buf);
                    unsigned char* s = buf + align;
                    for (size_t i = 0; i < hit; i++) {
                        unsigned char c = near[(i + align) % sizeof near];
                        s[i] = (c == v || c == 0) ? 'a' : c;
                    }
                    s[hit] = hit_is_nul ? 0 : v;
                    s[hit + 1] = 0;
                    const char* str = reinterpret_cast<const char*>(s);
                    SCOPED_TRACE(show_offsets(align, hit) + ", value " + std::to_string(value));
                    ASSERT_EQ(find_byte_or_nul(str, value), reference_find(str, value));
                    ASSERT_EQ(find_byte_or_nul(str, value), str + hit);
                    char* found = find_byte(str, value);
                    if (hit_is_nul || value == 0)
                        ASSERT_EQ(found, nullptr);
                    else
                        ASSERT_EQ(found, str + hit);
                }
            }
        }
    }
}

TEST(RawBlockFind, EmptyStringAndAbsentByte)
{
    alignas(8) char buf[32] = "\0;;;;;;;;";
    for (size_t align = 0; align < 9; align++) {
        char* s = buf + 16 + align % 8;
        std::memset(buf + 16, ';', 16);
        s[0] = '\0';
        EXPECT_EQ(find_byte_or_nul(s, ';'), s);
        EXPECT_EQ(find_byte(s, ';'), nullptr);
    }
    std::string no_sep = "abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(find_byte(no_sep.c_str(), ';'), nullptr);
    EXPECT_EQ(find_byte_or_nul(no_sep.c_str(), ';'), no_sep.c_str() + no_sep.size());
    std::string one = "a;b;c";
    EXPECT_EQ(find_byte(one.c_str() + 2, ';'), one.c_str() + 3);
}

// A string whose terminator is the last byte of a page, with the next page
// unmapped, at every start up to 64 bytes before it; and hits close to it.
TEST(RawBlockFind, StringEndingAtPageBoundary)
{
    guarded_page g;
    char* nul = g.end() - 1;
    *nul = '\0';
    for (size_t length = 0; length <= 64; length++) {
        char* s = nul - length;
        EXPECT_EQ(find_byte_or_nul(s, ';'), nul) << length;
        EXPECT_EQ(find_byte(s, ';'), nullptr) << length;
        if (length > 0) {
            nul[-1] = ';';
            EXPECT_EQ(find_byte(s, ';'), nul - 1) << length;
            nul[-1] = 'x';
        }
    }
}

// The marks of a 64-byte stretch against the plain byte tests, for stretches rich
// in separators, NULs and LFs, the byte after the stretch included (an LF
// there marks byte 63).
TEST(RawBlockFind, ChunkMarksMatchEveryByte)
{
    harness::Random rng(6);
    alignas(64) unsigned char bytes[128];
    const unsigned char common[] = {';', 0, '\n', 0x80, 0xFF, '\r'};
    for (int round = 0; round < 2000; round++) {
        for (auto& c : bytes)
            c = rng() % 2 ? common[rng() % sizeof common] : static_cast<unsigned char>(rng());
        uint64_t separators = 0, nuls = 0, before_lf = 0;
        for (int k = 0; k < 64; k++) {
            separators |= uint64_t(bytes[k] == ';') << k;
            nuls |= uint64_t(bytes[k] == 0) << k;
            before_lf |= uint64_t(bytes[k + 1] == '\n') << k;
        }
        const stretch_marks marks = marks_of_stretch(reinterpret_cast<const char*>(bytes), ';');
        ASSERT_EQ(marks.separators, separators) << round;
        ASSERT_EQ(marks.nuls, nuls) << round;
        ASSERT_EQ(marks.before_lf, before_lf) << round;
    }
}

// ---- block file and platform calls ---------------------------------------

namespace {

struct temp_dir : harness::TempDir {
    temp_dir() : harness::TempDir("nodup-raw") {}
    std::wstring wide(const std::string& name) const
    {
        std::string s = (path / name).string();
        return std::wstring(s.begin(), s.end());
    }
};

// The hosted platform takes blocks from the heap; hand them back so the
// leak checker sees a clean run.
struct opened {
    block_file file{};
    int32_t status = 0;
    opened(const std::wstring& name, const wchar_t* mode) { status = open_block_file(&file, name.c_str(), mode); }
    ~opened()
    {
        if (file.handle && file.handle != INVALID_HANDLE_VALUE)
            close(static_cast<int>(reinterpret_cast<intptr_t>(file.handle)));
        std::free(file.base);
    }
};

}  // namespace

TEST(RawBlockFile, ReadSideOfMissingFileFails)
{
    temp_dir d;
    opened in(d.wide("list.txt"), L"r");
    EXPECT_EQ(in.status, -1);
    EXPECT_EQ(in.file.handle, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fs::exists(d.path / "list.txt"));
}

TEST(RawBlockFile, ReadSideStartsEmptyWithTerminator)
{
    temp_dir d;
    harness::write_file(d.path / "list.txt", "a;b;\n");
    opened in(d.wide("list.txt"), L"r");
    ASSERT_EQ(in.status, 0);
    EXPECT_EQ(in.file.capacity, 65536u);
    EXPECT_EQ(in.file.cursor, in.file.base);
    EXPECT_EQ(in.file.end, in.file.base);
    EXPECT_EQ(*in.file.end, '\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(in.file.handle, in.file.base, 65536, &got, nullptr));
    EXPECT_EQ(std::string(in.file.base, got), "a;b;\n");
    ASSERT_TRUE(ReadFile(in.file.handle, in.file.base, 65536, &got, nullptr));
    EXPECT_EQ(got, 0u);
}

TEST(RawBlockFile, WriteSideEmptiesExistingFileAndFlushes)
{
    temp_dir d;
    harness::write_file(d.path / "nodup.txt", "old content\n");
    opened out(d.wide("nodup.txt"), L"w");
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(harness::read_file(d.path / "nodup.txt"), "");
    EXPECT_EQ(out.file.end, out.file.base + 65536);
    EXPECT_EQ(*out.file.end, '\0');
    EXPECT_EQ(out.file.cursor, out.file.base);

    EXPECT_EQ(flush_block_file(&out.file), 0);
    EXPECT_EQ(harness::read_file(d.path / "nodup.txt"), "");

    std::string full(65536, 'z');
    std::memcpy(out.file.base, full.data(), full.size());
    out.file.cursor = out.file.end;
    EXPECT_EQ(flush_block_file(&out.file), 0);
    EXPECT_EQ(out.file.cursor, out.file.base);
    copy_bytes(out.file.cursor, "tail\n", 5);
    out.file.cursor += 5;
    EXPECT_EQ(flush_block_file(&out.file), 0);
    EXPECT_EQ(harness::read_file(d.path / "nodup.txt"), full + "tail\n");
}

TEST(RawBlockFile, ModeDecidesTheSide)
{
    temp_dir d;
    harness::write_file(d.path / "f", "keep");
    {
        opened r(d.wide("f"), L"rb");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(harness::read_file(d.path / "f"), "keep");
    {
        opened a(d.wide("f"), L"a");
        EXPECT_EQ(a.status, 0);
    }
    EXPECT_EQ(harness::read_file(d.path / "f"), "");
}

TEST(RawBlockFile, FlushToFullDeviceFailsButNotWhenEmpty)
{
    opened out(L"/dev/full", L"w");
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(flush_block_file(&out.file), 0);
    out.file.cursor += 10;
    EXPECT_EQ(flush_block_file(&out.file), -1);
    EXPECT_EQ(out.file.cursor, out.file.base);
}

TEST(RawBlockFile, WriteSideOnDirectoryFails)
{
    temp_dir d;
    fs::create_directory(d.path / "nodup.txt");
    opened out(d.wide("nodup.txt"), L"w");
    EXPECT_EQ(out.status, -1);
}

TEST(RawPlatform, ReadOfDirectoryFails)
{
    temp_dir d;
    std::wstring name = d.wide("");
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16];
    DWORD got = 99;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(got, 0u);
    close(static_cast<int>(reinterpret_cast<intptr_t>(h)));
}

// Wide names reach the file system as UTF-8; a name that is no text fails.
TEST(RawPlatform, WideNamesBecomeUtf8)
{
    temp_dir d;
    std::wstring name = d.wide("") + L"/caf\u00e9-\u20ac-\U0001F600.txt";
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put_count = 0;
    EXPECT_TRUE(WriteFile(h, "hi", 2, &put_count, nullptr));
    EXPECT_EQ(put_count, 2u);
    close(static_cast<int>(reinterpret_cast<intptr_t>(h)));
    EXPECT_EQ(harness::read_file(d.path / "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80.txt"), "hi");

    std::wstring bad = d.wide("") + L"/x";
    bad.back() = static_cast<wchar_t>(0xD800);
    EXPECT_EQ(CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    std::wstring too_long(5000, L'a');
    EXPECT_EQ(CreateFileW(too_long.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(RawPlatform, CreationDispositions)
{
    temp_dir d;
    std::wstring name = d.wide("f");
    auto open_with = [&](DWORD disposition) {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            close(static_cast<int>(reinterpret_cast<intptr_t>(h)));
        return h != INVALID_HANDLE_VALUE;
    };
    EXPECT_FALSE(open_with(OPEN_EXISTING));
    EXPECT_FALSE(open_with(TRUNCATE_EXISTING));
    EXPECT_TRUE(open_with(CREATE_NEW));
    EXPECT_FALSE(open_with(CREATE_NEW));
    harness::write_file(d.path / "f", "data");
    EXPECT_TRUE(open_with(OPEN_ALWAYS));
    EXPECT_TRUE(open_with(OPEN_EXISTING));
    EXPECT_EQ(harness::read_file(d.path / "f"), "data");
    EXPECT_TRUE(open_with(TRUNCATE_EXISTING));
    EXPECT_EQ(harness::read_file(d.path / "f"), "");
    EXPECT_FALSE(open_with(99));
}

TEST(RawPlatform, AllocationServesOnlyWhatTheToolsAsk)
{
    void* p = VirtualAllocEx(GetCurrentProcess(), nullptr, 65537, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(compare_bytes(p, std::string(65537, '\0').data(), 65537), 0);
    static_cast<char*>(p)[65536] = 1;
    std::free(p);
    char here;
    EXPECT_EQ(VirtualAllocEx(GetCurrentProcess(), &here, 16, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAllocEx(reinterpret_cast<HANDLE>(42), nullptr, 16, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE),
              nullptr);
    EXPECT_EQ(VirtualAllocEx(GetCurrentProcess(), nullptr, 16, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAllocEx(GetCurrentProcess(), nullptr, 0, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
}

// The sharing rule: a file open for reading without FILE_SHARE_WRITE is not
// opened again for writing, under its own name or through a link of either
// kind, and is not emptied; the share modes of both handles decide.  A
// handle whose descriptor was closed no longer counts.
TEST(RawPlatform, SharingRule)
{
    struct sharing_case {
        DWORD first_access, first_share, second_access, second_share;
        bool opens;
    };
    const DWORD r = GENERIC_READ, w = GENERIC_WRITE, share_r = FILE_SHARE_READ, share_w = FILE_SHARE_WRITE;
    const sharing_case cases[] = {
        {r, 0, w, 0, false},
        {r, share_r, w, 0, false},
        {r, share_w, w, 0, false},  // the second does not let the first read
        {r, share_w, w, share_r, true},
        {r, share_r, r, 0, false},
        {r, share_r, r, share_r, true},
        {w, share_r | share_w, r, share_w, true},
        {w, share_r, r, share_r, false},
    };
    auto fd_of = [](HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); };
    for (const char* second_name : {"f", "symbolic", "hard"}) {
        for (const sharing_case& c : cases) {
            SCOPED_TRACE(std::string(second_name) + " " + std::to_string(c.first_access >> 30) + "/" +
                         std::to_string(c.first_share) + " then " + std::to_string(c.second_access >> 30) + "/" +
                         std::to_string(c.second_share));
            temp_dir d;
            harness::write_file(d.path / "f", "data");
            fs::create_symlink("f", d.path / "symbolic");
            fs::create_hard_link(d.path / "f", d.path / "hard");
            const DWORD second_disposition = c.second_access == w ? CREATE_ALWAYS : OPEN_EXISTING;
            HANDLE first = CreateFileW(d.wide("f").c_str(), c.first_access, c.first_share, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(first, INVALID_HANDLE_VALUE);
            HANDLE second = CreateFileW(d.wide(second_name).c_str(), c.second_access, c.second_share, nullptr,
                                        second_disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens);
            EXPECT_EQ(harness::read_file(d.path / "f"), c.opens && second_disposition == CREATE_ALWAYS ? "" : "data");
            if (second != INVALID_HANDLE_VALUE)
                close(fd_of(second));
            close(fd_of(first));
            second = CreateFileW(d.wide(second_name).c_str(), c.second_access, c.second_share, nullptr,
                                 second_disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(second, INVALID_HANDLE_VALUE) << "once the first handle is closed";
            if (second != INVALID_HANDLE_VALUE)
                close(fd_of(second));
        }
    }
}
