/*
 * Builds the input files of a tarno run byte by byte, puts them in a temporary folder, and reads
 * back what a run left there. A StandardSetup holds the values; WriteTo has them laid out as bytes
 * by the builders, and Scratch writes those under its Pb, Ge and Work folders. Environment then
 * gives the first two to the run as PB and GE. The Scratch must outlive the run, since its
 * destructor removes the folder. Lock files are a separate path: facts about this machine and a
 * process go into a LockHolder, which LockFileText turns into text.
 */
#include "support/fixtures.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarno::fixture {

namespace fs = std::filesystem;

// Low byte first, whatever the host's own byte order: 0x1234 is stored as 34 12. The at() calls
// throw when the value does not fit in the buffer, so a wrong offset fails the test instead of
// writing past the end.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v & 0xFF);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    // Widened before the shift: a byte becomes a signed int otherwise, and 0x80 or more shifted by
    // 24 would not fit in one.
    return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

// Repeatable filler that shows whether old bytes were kept. With seed 1, byte 0 is 1, byte 19 is
// 248 and byte 20 is 261 % 251 = 10. The cycle is 251 bytes long, so it does not line up with
// records of 100 or 300 bytes and neighbouring records differ.
Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 13 + seed) % 251);
    return b;
}

// Pattern bytes, but with byte 277 of each 300-byte record set to a group number from 0 up to and
// including `groups`. With 2 groups the records get 0, 1, 2, 0, 1 and so on; with 0 groups they
// all get 0.
Bytes AreasInGroups(std::size_t records, unsigned seed, std::size_t groups) {
    Bytes areas = Pattern(records * 300, seed);
    for (std::size_t i = 0; i < records; ++i) areas[i * 300 + 277] = static_cast<std::uint8_t>(i % (groups + 1));
    return areas;
}

// Lists subfolders as well as files, but does not go into them. Snapshot, by contrast, takes
// regular files alone.
std::set<std::string> NamesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The time counts 100-nanosecond steps on Windows and nanoseconds elsewhere, and the mode is
// filled in on POSIX alone, so compare a stamp just with another from the same system.
FileStamp Stamp(const fs::path& file) {
    FileStamp stamp;
#ifdef _WIN32
    // Asks for the attributes alone and shares everything, so that taking a stamp does not get in
    // the way of another open handle. The backup flag is what lets CreateFileW open a folder too.
    const HANDLE handle = ::CreateFileW(file.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + file.string());
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL got = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    // Looked at after the handle is closed, so that a failure does not leak it.
    if (!got) throw std::runtime_error("cannot inspect " + file.string());
    stamp.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
#else
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw std::runtime_error("cannot inspect " + file.string());
    stamp.id = static_cast<std::uint64_t>(info.st_ino);
    stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // Keeps the permission bits with set-user-id, set-group-id and sticky, and drops the file
    // type.
    stamp.mode = info.st_mode & 07777;
#endif
    return stamp;
}

// Writes no closing zero and knows no field width: the zeros come from the caller's cleared
// buffer, and a text longer than its field runs on into the next one.
void PutText(Bytes& b, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) b.at(at + i) = static_cast<std::uint8_t>(text[i]);
}

// A newline ends a line, so "a\n\nb\n" gives "a", "" and "b", with no empty line after the last
// newline. A carriage return stays part of its line.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

Bytes SetupFile::Build() const {
    // Filled at full length first and cut to `size` at the end, so a test can ask for a file that
    // is too short without the writes at fixed offsets throwing.
    Bytes b(std::max<std::size_t>(size, 5605), 0);
    Put16(b, 0, revision);
    PutText(b, 252, sysop);
    // Fixed slots of 61 bytes for origins, 21 for group names and 8 for addresses: origins[3]
    // starts at 1221 + 183 = 1404, addresses[3] at 5067 + 24 = 5091.
    for (std::size_t i = 0; i < 20; ++i) PutText(b, 1221 + 61 * i, origins[i]);
    for (std::size_t i = 0; i < 26; ++i) PutText(b, 3101 + 21 * i, groupNames[i]);
    for (std::size_t i = 0; i < 32; ++i) {
        Put16(b, 5067 + 8 * i, addresses[i].zone);
        Put16(b, 5067 + 8 * i + 2, addresses[i].net);
        Put16(b, 5067 + 8 * i + 4, addresses[i].node);
        Put16(b, 5067 + 8 * i + 6, addresses[i].point);
    }
    b.resize(size);
    return b;
}

Bytes Area::Build(std::size_t recordSize) const {
    // The last field written is byte 242, so the buffer has at least 244 bytes whatever the record
    // size. The resize at the end then cuts a short record off or leaves a long one padded with
    // zeros.
    Bytes b(std::max<std::size_t>(recordSize, 244), 0);
    // Texts are cut to the width of their field, so they cannot spill into the next. One that
    // fills its field, such as a tag of 51 characters, has no closing zero.
    PutText(b, 0, tag.substr(0, 51));
    PutText(b, 51, comment.substr(0, 61));
    PutText(b, 112, path.substr(0, 51));
    PutText(b, 163, origin.substr(0, 61));
    Put16(b, 224, board);
    b[226] = static_cast<std::uint8_t>(group);
    Put16(b, 227, options);
    b[229] = originIndex;
    b[230] = akaIndex;
    Put16(b, 235, carry1);
    Put16(b, 237, carry2);
    Put16(b, 239, carry3);
    b[241] = areaType;
    b[242] = baseKind;
    b.resize(recordSize);
    return b;
}

Bytes AreaFiles::BuildAreaFile() const {
    // The two size fields need room even when the header asked for is shorter; the resize then
    // cuts it to that length. The sizes written are the ones used, so the records start right at
    // headerSize.
    Bytes b(headerSize >= 6 ? headerSize : 6, 0);
    Put16(b, 0, headerSize);
    Put16(b, 2, recordSize);
    b.resize(headerSize);
    for (const Area& area : areas) {
        const Bytes record = area.Build(recordSize);
        b.insert(b.end(), record.begin(), record.end());
    }
    return b;
}

Bytes AreaFiles::BuildIndex() const {
    std::vector<std::uint32_t> offsets;
    // A given index replaces the computed offsets as a whole: its length, not the number of areas,
    // then decides how many entries there are, and its offsets may point anywhere.
    if (index) {
        offsets = *index;
    } else {
        for (std::size_t i = 0; i < areas.size(); ++i) offsets.push_back(RecordOffset(i));
    }
    // Ten bytes for each entry, with the offset at byte 6. Trailing bytes make a length that is no
    // multiple of ten: 4 entries and 3 extra bytes give 43.
    Bytes b(offsets.size() * 10 + indexTrailingBytes, 0);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        Put16(b, i * 10, static_cast<std::uint16_t>(i));  // bytes 0..5 are not read by tarno
        Put32(b, i * 10 + 6, offsets[i]);
    }
    return b;
}

// The name has bytes 0 to 79. The level and flags are written after it, so they win over a longer
// name in bytes 80 to 85.
Bytes GroupRecord(std::string_view nameField, std::uint16_t level, std::uint32_t flags) {
    Bytes record(100, 0);
    PutText(record, 0, nameField);
    Put16(record, 80, level);
    Put32(record, 82, flags);
    return record;
}

// Eight bytes for each address and no header, so the length alone tells the number: 3 addresses
// make 24 bytes, and an empty list an empty file.
Bytes AkaFile(const std::vector<Address>& addresses) {
    Bytes b(addresses.size() * 8, 0);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        Put16(b, i * 8, addresses[i].zone);
        Put16(b, i * 8 + 2, addresses[i].net);
        Put16(b, i * 8 + 4, addresses[i].node);
        Put16(b, i * 8 + 6, addresses[i].point);
    }
    return b;
}

Bytes ConfigFile(std::size_t size) {
    Bytes b(size);
    // Wraps at 256, so the bytes run through all 256 values before they repeat: byte 37 is 259 -
    // 256 = 3.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    return b;
}

namespace {
std::string SinceText(std::int64_t secondsAgo) {
    using namespace std::chrono;
    // Cut to whole seconds before the subtraction. A negative secondsAgo gives a time in the
    // future.
    const auto since = floor<seconds>(system_clock::now()) - seconds(secondsAgo);
    // Rounds down to midnight UTC, which leaves the time of day as the remainder: 90 seconds
    // before 00:01:00 is 23:59:30 on the day before.
    const auto day = floor<days>(since);
    const year_month_day date{day};
    const hh_mm_ss time{since - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

#ifdef _WIN32
// The id Windows gave this machine, as the registry's 64-bit view holds it.
std::string MachineGuid() {
    char value[64] = {};
    DWORD size = sizeof value;
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size) != ERROR_SUCCESS) {
        // LockFileText leaves out the line of an empty value, so a failed lookup shows as a
        // missing line, not as an empty one.
        return {};
    }
    return value;
}
#else
// A file that is missing or cannot be read gives an empty string, which OnThisMachine takes as the
// sign to try its second path.
std::string FirstLineOf(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
#endif
}  // namespace

// The short form, without the "tarno lock" heading. Its lines are written even when a value is
// empty, unlike those of the overload that takes a LockHolder.
std::string LockFileText(std::string_view host, std::string_view process, std::int64_t secondsAgo) {
    return "host: " + std::string(host) + "\r\nprocess: " + std::string(process) +
           "\r\nsince: " + SinceText(secondsAgo) + "\r\n";
}

// Fills in what holds for the whole machine. The token, process number and start time are left for
// the caller, who may take the last two from ThisProcessNumber and ProcessStart.
LockHolder OnThisMachine() {
    LockHolder holder;
    holder.host = ThisHostName();
#ifdef _WIN32
    holder.machine = MachineGuid();
#else
    holder.machine = FirstLineOf("/etc/machine-id");
    if (holder.machine.empty()) holder.machine = FirstLineOf("/var/lib/dbus/machine-id");
    holder.boot = FirstLineOf("/proc/sys/kernel/random/boot_id");
    char space[256] = {};
    // The link's text names the PID namespace, within which a process number has its meaning: the
    // same number in two containers means two processes. readlink adds no closing zero, hence the
    // length; on failure the field is left as it was.
    const ssize_t got = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
    if (got > 0) holder.processes = std::string(space, static_cast<std::size_t>(got));
#endif
    return holder;
}

// Tells a process from a later one with the same number. The value is in the system's own unit,
// 100-nanosecond steps on Windows and clock ticks since boot on Linux, and is empty when the
// process cannot be looked up.
std::string ProcessStart(long pid) {
#ifdef _WIN32
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return "";
    FILETIME created{}, exited{}, kernel{}, user{};
    const BOOL got = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    if (!got) return "";
    return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
#else
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces and
    // parentheses, so counting starts after the last one. Two characters further on is field 3,
    // the state; the start time is field 22, the twentieth read here.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) return field;
    }
    return "";
#endif
}

#ifdef _WIN32
// Starts this test program again but suspended, so it runs none of its code and stays until End.
// Were it resumed, it would just list its tests and leave.
IdleProcess::IdleProcess() {
    wchar_t self[MAX_PATH + 1] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // CreateProcessW may write into the command line, so it has to be a string of our own. The
    // quotes keep a path with spaces in one piece.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &process)) {
        throw std::runtime_error("CreateProcess failed: " + std::to_string(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    // Kept open until End: while a handle is open, Windows does not give the process number to
    // another process.
    handle_ = process.hProcess;
    number = std::to_string(process.dwProcessId);
    started = ProcessStart(static_cast<long>(process.dwProcessId));
}

IdleProcess::~IdleProcess() { End(); }

// TerminateProcess returns before the process has ended, so this waits for it. The handle is
// cleared afterwards, so the destructor does nothing after an earlier call to End.
void IdleProcess::End() {
    if (handle_ == nullptr) return;
    ::TerminateProcess(handle_, 0);
    ::WaitForSingleObject(handle_, INFINITE);
    ::CloseHandle(handle_);
    handle_ = nullptr;
}
#endif

std::string LockFileText(const LockHolder& holder) {
    std::string text = "tarno lock\r\n";
    const auto line = [&](const char* key, const std::string& value) {
        // An empty value leaves out its whole line, which is how a test makes a lock file that
        // lacks a field. The heading and the since line do not depend on this.
        if (!value.empty()) text += std::string(key) + ": " + value + "\r\n";
    };
    line("token", holder.token);
    line("host", holder.host);
    line("machine", holder.machine);
    line("boot", holder.boot);
    line("processes", holder.processes);
    line("process", holder.process);
    line("started", holder.started);
    line("since", SinceText(holder.secondsAgo));
    return text;
}

std::string ThisProcessNumber() {
#ifdef _WIN32
    return std::to_string(::GetCurrentProcessId());
#else
    return std::to_string(::getpid());
#endif
}

std::string ThisHostName() {
#ifdef _WIN32
    char name[256];
    DWORD length = sizeof name;
    // On success the length is changed to that of the name without its closing zero.
    if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &length)) return {};
    return std::string(name, length);
#else
    // Cleared and passed one byte short, because gethostname need not write a closing zero when it
    // cuts a long name.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
#endif
}

#ifdef _WIN32
namespace {
// Removes a folder and everything in it, read-only files included.
void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry{};
    // The contents go first, since RemoveDirectoryW takes empty folders alone. Failures are passed
    // over: what cannot be removed stays behind.
    const HANDLE listing = ::FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these two entries would go round in the same folder or climb out of it.
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(listing, &entry));
        ::FindClose(listing);
    }
    ::RemoveDirectoryW(dir.c_str());
}
}  // namespace
#endif

Scratch::Scratch() {
#ifdef _WIN32
    // The user's temporary folder (TMP or TEMP) and a name no other test has
    // taken: creating a directory that exists fails, so the first free name
    // is ours alone.
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    // Zero means failure, and a length above MAX_PATH means that the path did not fit in the
    // buffer.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPath failed");
    static unsigned serial = 0;
    for (;;) {
        const fs::path candidate = fs::path(std::wstring(base, length)) /
                                   ("tarno-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                    std::to_string(::GetTickCount()) + "-" + std::to_string(++serial));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            root_ = candidate;
            break;
        }
        // A name already taken leads to the next serial number. Other errors would not go away
        // with another name, so they end the loop.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("CreateDirectory failed");
    }
#else
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as not set. mkdtemp replaces the X's in this very string, so
    // afterwards it holds the name of the folder made.
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarno-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
#endif
    // Made here because Write creates files but no folders.
    fs::create_directories(Pb());
    fs::create_directories(Ge());
    fs::create_directories(Work());
}

Scratch::~Scratch() {
    std::error_code ignored;
    // Tests may have taken permissions away; give them back so removal works.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Done before the iterator moves on: it opens a folder when it steps into it, so a folder
        // without permissions can be entered once they are back. Errors go to `ignored`, as a
        // destructor must not throw.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
#ifdef _WIN32
    // In the long form, so that folders deeper than 260 characters go too.
    RemoveTree(L"\\\\?\\" + root_.wstring());
#else
    fs::remove_all(root_, ignored);
#endif
}

void Scratch::Write(const fs::path& file, const Bytes& bytes) const {
    // Binary, so that Windows does not turn the "\n" of a "\r\n" into another "\r\n". A failed
    // open leaves the stream in a failed state, which the check after the write reports.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void Scratch::Write(const fs::path& file, std::string_view text) const {
    Write(file, Bytes(text.begin(), text.end()));
}

Bytes Scratch::Read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    // A missing file throws, so it cannot be taken for an empty one.
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> Scratch::Snapshot(const fs::path& dir) const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) files[entry.path().filename().string()] = Read(entry.path());
    }
    return files;
}

// A new map at each call, so a test may change or remove entries in its copy before the run.
std::map<std::string, std::string> Scratch::Environment() const {
    return {{"PB", Pb().string()}, {"GE", Ge().string()}};
}

StandardSetup StandardSetup::Make() {
    StandardSetup s;
    s.setup.sysop = "Joe Sysop";
    s.setup.addresses[0] = {2, 280, 1, 0};
    s.setup.addresses[1] = {2, 280, 1, 1};
    // Slot 2 is left unset on purpose of position: the AKA list below has no such gap, so this
    // address is number 3 here and in akaIndex, but number 2 there.
    s.setup.addresses[3] = {21, 1, 100, 0};
    s.setup.origins[1] = "The Standard BBS * +31-00-0000000";
    s.setup.origins[3] = "Third origin";
    s.setup.groupNames[0] = "National areas";
    s.setup.groupNames[1] = "Local";
    s.setup.groupNames[2] = "International";
    // Has lines for groups A and B and none for C, although two of the areas below are in C.
    s.control =
        "; tarno control file\r\n"
        "A O 00010 - 00010 X- 00100 - Echo areas\r\n"
        "; the local group\r\n"
        "B R 00005 AB- 00010 1- 65535 Z6- -\r\n";
    s.areas.areas = {
        {.tag = "NAT.GENERAL", .comment = "National general chat", .path = "", .origin = "Own origin A",
         .board = 5, .group = 'A', .originIndex = 0, .akaIndex = 0, .areaType = 0, .baseKind = 1},
        {.tag = "LOCAL.SYSOP", .comment = "", .path = "C:\\MSGS\\SYSOP", .origin = "", .board = 201,
         .group = 'B', .originIndex = 1, .akaIndex = 1, .areaType = 4, .baseKind = 2},
        {.tag = "INTL.EXCLUDED", .comment = "Not carried", .board = 7, .group = 'C', .options = 4},
        {.tag = "FIDONET.OTHER", .comment = "Zone 21 area", .path = "C:\\MSGS\\OTHER", .origin = "Zone origin",
         .board = 250, .group = 'C', .originIndex = 3, .akaIndex = 3, .areaType = 1, .baseKind = 3},
    };
    s.aka = {{2, 280, 1, 0}, {2, 280, 1, 1}, {21, 1, 100, 0}};
    return s;
}

// Sets no control text; CleanSetup in the tests reads the example TARNO.CTL into it.
StandardSetup StandardSetup::Example() {
    StandardSetup s;
    s.setup.sysop = "Anna Example";
    s.setup.addresses[0] = {2, 280, 50, 0};
    s.setup.addresses[1] = {2, 280, 50, 1};
    s.setup.addresses[2] = {21, 100, 7, 0};
    s.setup.origins[1] = "The Example BBS, Amsterdam * +31-20-0000000";
    s.setup.origins[2] = "The Example BBS, the othernet line";
    s.setup.groupNames[0] = "FidoNet national";
    s.setup.groupNames[1] = "FidoNet international";
    s.setup.groupNames[2] = "Othernet";
    // Slots go by letter from A as 0, so group L is 11.
    s.setup.groupNames[11] = "Local areas";

    // The tests count on these nine areas: their warnings name 2 areas for B, 1 for C and 2 for L.
    // B has a third, OLD.AREA, whose options of 4 keep it out of that count.
    s.areas.areas = {
        {.tag = "NET_SYSOP", .comment = "Net sysops only", .origin = "", .board = 1, .group = 'A',
         .originIndex = 1, .akaIndex = 0, .areaType = 0, .baseKind = 1},
        {.tag = "DUTCH.GENERAL", .comment = "Dutch general chat", .board = 2, .group = 'A', .originIndex = 1,
         .akaIndex = 0, .areaType = 0, .baseKind = 1},
        {.tag = "DUTCH.TECH", .comment = "", .board = 3, .group = 'A', .originIndex = 1, .akaIndex = 0,
         .areaType = 0, .baseKind = 1},
        {.tag = "BBS_CARRIER", .comment = "BBS software, international", .path = "D:\\MSGS\\BBSCARR",
         .board = 210, .group = 'B', .originIndex = 1, .akaIndex = 0, .areaType = 0, .baseKind = 2},
        {.tag = "DOS.HELP", .comment = "DOS help", .path = "D:\\MSGS\\DOSHELP", .board = 211, .group = 'B',
         .originIndex = 1, .akaIndex = 1, .areaType = 0, .baseKind = 3},
        {.tag = "OLD.AREA", .comment = "Passthrough, not on the board", .board = 12, .group = 'B',
         .options = 4},
        {.tag = "OTHER.CHAT", .comment = "Othernet chat", .path = "D:\\MSGS\\OTHER", .board = 220,
         .group = 'C', .originIndex = 2, .akaIndex = 2, .areaType = 0, .baseKind = 2},
        {.tag = "LOCAL.NEWS", .comment = "News from the sysop", .origin = "", .board = 20, .group = 'L',
         .originIndex = 1, .akaIndex = 0, .areaType = 4, .baseKind = 1},
        {.tag = "LOCAL.CHAT", .comment = "Local chat", .board = 21, .group = 'L', .originIndex = 1,
         .akaIndex = 0, .areaType = 3, .baseKind = 1},
    };

    s.aka = {{2, 280, 50, 0}, {2, 280, 50, 1}, {21, 100, 7, 0}};
    return s;
}

StandardSetup StandardSetup::WithEarlierFiles() {
    StandardSetup s = Make();
    // 220 records of 300 bytes, 66000 in all. Their group bytes are whatever the pattern gives: in
    // the first record, byte 277 is 3602 % 251 = 88.
    s.msgAreas = Pattern(220 * 300, 1);
    s.msgGroups = Pattern(3 * 100, 2);
    return s;
}

StandardSetup StandardSetup::WithEarlierFilesInNoGroup() {
    StandardSetup s = WithEarlierFiles();
    // The same seed as in WithEarlierFiles, so the records differ from those in byte 277 alone,
    // which is 0 throughout.
    s.msgAreas = AreasInGroups(220, 1, 0);
    return s;
}

void StandardSetup::WriteTo(const Scratch& scratch) const {
    scratch.Write(scratch.Ge() / "SETUP.GE", setup.Build());
    scratch.Write(scratch.Ge() / "AREAFILE.GE", areas.BuildAreaFile());
    scratch.Write(scratch.Ge() / "AREAFILE.GEX", areas.BuildIndex());
    scratch.Write(scratch.Pb() / "AKA.PRO", AkaFile(aka));
    scratch.Write(scratch.Pb() / "CONFIG.PRO", config);
    // Written when set; otherwise the file is not made, which in a new Scratch means a board
    // without earlier files.
    if (msgAreas) scratch.Write(scratch.Pb() / "MSGAREAS.PB", *msgAreas);
    if (msgGroups) scratch.Write(scratch.Pb() / "MGROUPS.PB", *msgGroups);
    scratch.Write(scratch.Work() / "TARNO.CTL", control);
}

}  // namespace tarno::fixture
