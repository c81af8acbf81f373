#include "harness.hpp"

// On Windows the folder and run() are harness_win32.cpp's, and there is no ELF.
#ifndef _WIN32
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace harness {

#ifndef _WIN32
TempDir::TempDir(const std::string& stem)
{
    std::string tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}
#endif

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

#ifndef _WIN32
namespace {

// A small file system of its own for nodup.txt, so that writes fail with
// ENOSPC once it is full; list.txt in it is a link to the real one beside it.
struct FullDisk {
    fs::path dir;
    bool mounted = false;
    std::string trouble;
    FullDisk(const fs::path& outer, std::size_t room) : dir(outer / "disk")
    {
        fs::create_directory(dir);
        const std::string options = "size=" + std::to_string(room);
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            trouble =
                std::string("a small file system cannot be mounted here (") + std::strerror(errno) + "; needs root)";
            return;
        }
        mounted = true;
    }
    ~FullDisk()
    {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
};

// Reads both pipes to their end while the child runs, so a chatty child never blocks.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, pid_t pid, int timeout_seconds, bool& timed_out)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0)
            close(p.fd);
}

}  // namespace

Result run(const std::string& program, const Setup& setup, int timeout_seconds)
{
    TempDir outer;
    Result r;
    std::optional<FullDisk> disk;
    fs::path dir = outer.path;
    if (setup.output == Output::full_disk) {
        disk.emplace(outer.path, setup.disk_room);
        if (!disk->mounted) {
            r.not_made = disk->trouble;
            return r;
        }
        dir = disk->dir;
    }
    const fs::path list = dir / "list.txt";
    const fs::path nodup = dir / "nodup.txt";

    switch (setup.input) {
    case Input::file:
        if (disk) {
            write_file(outer.path / "list.txt", setup.list);
            fs::create_symlink("../list.txt", list);
        } else {
            write_file(list, setup.list);
        }
        break;
    case Input::absent: break;
    case Input::directory: fs::create_directory(list); break;
    }
    switch (setup.output) {
    case Output::absent: break;
    case Output::old_content: write_file(nodup, setup.old); break;
    case Output::directory: fs::create_directory(nodup); break;
    case Output::dev_full: fs::create_symlink("/dev/full", nodup); break;
    case Output::link_to_list: fs::create_symlink("list.txt", nodup); break;
    case Output::hard_link_to_list: fs::create_hard_link(list, nodup); break;
    case Output::full_disk: break;
    }

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        for (int fd : setup.closed)
            close(fd);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : setup.args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    drain(out_pipe[0], err_pipe[0], r.out, r.err, pid, timeout_seconds, r.timed_out);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.status = 128 + WTERMSIG(wstatus);

    collect(dir, setup, r);
    return r;
}
#endif

Result run(const std::string& program, const std::string& list)
{
    Setup setup;
    setup.list = list;
    return run(program, setup);
}

std::string show(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    const std::size_t limit = 400;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        if (i == limit) {
            s += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        case '\\': s += "\\\\"; break;
        default:
            if (c < 0x20 || c > 0x7E) {
                s += "\\x";
                s += hex[c >> 4];
                s += hex[c & 15];
            } else {
                s += static_cast<char>(c);
            }
        }
    }
    return "\"" + s + "\"";
}

std::string difference(const std::string& got, const std::string& expected)
{
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        at++;
    std::size_t from = at > 40 ? at - 40 : 0;
    return "\n  nodup.txt differs at byte " + std::to_string(at) + " (" + std::to_string(got.size()) +
           " bytes, expected " + std::to_string(expected.size()) + ")\n  got:      " + (from ? "..." : "") +
           show(got.substr(from, 120)) + "\n  expected: " + (from ? "..." : "") + show(expected.substr(from, 120));
}

void collect(const fs::path& dir, const Setup& setup, Result& r)
{
    const fs::path list = dir / "list.txt", nodup = dir / "nodup.txt";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(nodup, ec))) {
        r.created = true;
        r.nodup = read_file(nodup);
    }
    r.untouched = setup.output == Output::old_content && r.created && r.nodup == setup.old;
    r.list_untouched = setup.input == Input::file && fs::is_regular_file(list, ec) && read_file(list) == setup.list;
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        if (name != "list.txt" && name != "nodup.txt")
            r.strays.push_back(name);
    }
}

void check(const std::string& program, const Setup& setup, const Expect& expect)
{
    Result r = run(program, setup);
    expect_result(r, expect,
                  fs::path(program).filename().string() + " on list.txt " +
                      (setup.input == Input::file ? show(setup.list) : "(not a file)"));
}

void expect_result(const Result& r, const Expect& expect, const std::string& what)
{
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_TRUE(r.created) << what << ": nodup.txt was not created";
    EXPECT_TRUE(r.nodup == expect.nodup) << what << difference(r.nodup, expect.nodup);
    EXPECT_EQ(r.status, expect.status) << what;
    EXPECT_EQ(show(r.err), show(expect.err)) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(r.strays.empty()) << what << ": left other files behind";
}

void check(const std::string& program, const std::string& list, const Expect& expect)
{
    Setup setup;
    setup.list = list;
    check(program, setup, expect);
}

void check_rows(const std::string& program, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        check(program, row.list, {row.nodup});
    }
}

std::string numbered(int first, int last, int step)
{
    std::string s;
    for (int i = first; i != last + step; i += step)
        s.append("f").append(std::to_string(i)).append(";");
    return s;
}

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; i++)
        s += piece;
    return s;
}

::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference(got, expected);
}

std::string blank_repeats(const std::string& list, const Model& model)
{
    std::string text;
    for (std::size_t i = 0; i < list.size(); i++) {
        if (model.text_mode && list[i] == '\x1A')
            break;
        if (!(model.text_mode && list[i] == '\r' && i + 1 < list.size() && list[i + 1] == '\n'))
            text += list[i];
    }
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = model.ends_at_separator ? text.find(";\n", start) : text.find('\n', start);
        if (end == std::string::npos) {
            if (model.ends_at_separator)
                break;
            end = text.size();
        }
        std::size_t sep = 0;
        std::set<std::string> seen;
        for (std::size_t field = start, position = 0; (sep = text.find(';', field)) <= end;
             field = sep + 1, position++) {
            const std::string content = text.substr(field, sep - field);
            if (position < 3 || position >= model.judged || seen.insert(content).second)
                out += content;
            out += ';';
        }
        out += model.line_end;
        start = end + (model.ends_at_separator ? 2 : 1);
    }
    return out;
}

#ifndef _WIN32
Linkage linkage(const std::string& path)
{
    Linkage l;
    const std::string image = read_file(path);
    // a header of type T at an offset, if the file holds it whole
    auto at = [&image]<typename T>(std::uint64_t offset, T& into) {
        if (offset > image.size() || image.size() - offset < sizeof into)
            return false;
        std::memcpy(&into, image.data() + offset, sizeof into);
        return true;
    };
    Elf64_Ehdr eh;
    if (!at(0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return l;
    l.executable = eh.e_type == ET_EXEC;
    for (std::uint64_t i = 0; i < eh.e_phnum; i++) {
        Elf64_Phdr ph;
        if (!at(eh.e_phoff + i * eh.e_phentsize, ph))
            return l;
        l.interpreter |= ph.p_type == PT_INTERP;
        l.dynamic |= ph.p_type == PT_DYNAMIC;
    }
    for (std::uint64_t i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr sh, strtab;
        if (!at(eh.e_shoff + i * eh.e_shentsize, sh))
            return l;
        l.dynamic |= sh.sh_type == SHT_DYNAMIC || sh.sh_type == SHT_DYNSYM;
        if (sh.sh_type != SHT_SYMTAB)
            continue;
        l.symbols = true;
        if (!at(eh.e_shoff + sh.sh_link * eh.e_shentsize, strtab))
            return l;
        for (std::uint64_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); k++) {
            Elf64_Sym sym;
            if (!at(sh.sh_offset + k * sizeof sym, sym))
                return l;
            if (sym.st_shndx == SHN_UNDEF && strtab.sh_offset + sym.st_name < image.size())
                l.undefined.push_back(image.c_str() + strtab.sh_offset + sym.st_name);
        }
    }
    l.elf64 = true;
    return l;
}
#endif

}  // namespace harness
