// Builders for every file tarno reads, and a scratch BBS set-up to put them
// in. The builders write the formats from their own offsets (written out
// here as numbers), never through the program's layout constants, so tests
// check the program against an independent reading of each layout.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::fixture {

using Bytes = std::vector<std::uint8_t>;

struct Address {
    std::uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// Little-endian helpers of the fixtures' own.
void Put16(Bytes& b, std::size_t at, std::uint16_t v);
void Put32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint16_t Get16(const Bytes& b, std::size_t at);
std::uint32_t Get32(const Bytes& b, std::size_t at);
// Copies `text` into b at `at` (no terminator added; the bytes are zero).
void PutText(Bytes& b, std::size_t at, std::string_view text);

// The lines of a text without their line ends (a last line without one
// counts too).
std::vector<std::string> SplitLines(std::string_view text);

// Bytes that differ from offset to offset and from seed to seed: a file of an
// earlier run, or of another program, that a lost or half-written file shows
// against.
Bytes Pattern(std::size_t size, unsigned seed);
// Area records of Pattern's bytes, each area in a group of the `groups` of a
// group file beside it (byte 277, from 0: none), as files of one moment are.
Bytes AreasInGroups(std::size_t records, unsigned seed, std::size_t groups);

// The names of the files and folders in a folder.
std::set<std::string> NamesIn(const std::filesystem::path& dir);

// SETUP.GE.
struct SetupFile {
    std::uint16_t revision = 2;
    std::string sysop = "Sysop";
    std::array<Address, 32> addresses{};
    std::array<std::string, 20> origins{};
    std::array<std::string, 26> groupNames{};
    std::size_t size = 5605;
    Bytes Build() const;
};

// One area record of AREAFILE.GE (the first 244 bytes; a record may be longer).
struct Area {
    std::string tag;
    std::string comment;
    std::string path;
    std::string origin;
    std::uint16_t board = 0;
    char group = 'A';
    std::uint16_t options = 0;
    std::uint8_t originIndex = 0;
    std::uint8_t akaIndex = 0;
    std::uint16_t carry1 = 0, carry2 = 0, carry3 = 0;
    std::uint8_t areaType = 0;
    std::uint8_t baseKind = 0;
    Bytes Build(std::size_t recordSize = 244) const;
};

// AREAFILE.GE and AREAFILE.GEX. Records follow the header one after another;
// the index lists them in order unless `index` gives the offsets itself.
struct AreaFiles {
    std::uint16_t headerSize = 64;
    std::uint16_t recordSize = 320;
    std::vector<Area> areas;
    std::optional<std::vector<std::uint32_t>> index;
    std::size_t indexTrailingBytes = 0;  // a partial entry after the last one
    std::uint32_t RecordOffset(std::size_t i) const { return headerSize + static_cast<std::uint32_t>(i) * recordSize; }
    Bytes BuildAreaFile() const;
    Bytes BuildIndex() const;
};

// An MGROUPS.PB record: name at 0 (80 bytes; the raw start of the field),
// level at 80, flags at 82.
Bytes GroupRecord(std::string_view nameField, std::uint16_t level, std::uint32_t flags);

Bytes AkaFile(const std::vector<Address>& addresses);
Bytes ConfigFile(std::size_t size = 2000);

// TARNO.LCK as tarno 1.1.0 wrote it: "host: ", "process: " and "since: "
// lines (CR LF), the time `secondsAgo` before now, as "YYYY-MM-DD hh:mm:ss
// UTC".
std::string LockFileText(std::string_view host, std::string_view process, std::int64_t secondsAgo);
// The run a TARNO.LCK names, each line of it (an empty one is left out).
struct LockHolder {
    std::string token = "0ddba11c";
    std::string host, machine, boot, processes;
    std::string process, started;
    std::int64_t secondsAgo = 60;  // its "since" line
};
// A holder on this machine, in this boot and process numbering, as the
// system tells them (Linux: /etc/machine-id, boot_id, /proc/self/ns/pid;
// Windows: MachineGuid).
LockHolder OnThisMachine();
// The start of process `pid` in the system's own count (Linux: field 22 of
// /proc/<pid>/stat; Windows: its creation time), "" where it can't be told.
std::string ProcessStart(long pid);
#ifdef _WIN32
// Another process of this machine, which does nothing until it is ended:
// this test program, started suspended. Its number and start are as a lock
// file names them.
class IdleProcess {
public:
    IdleProcess();
    IdleProcess(const IdleProcess&) = delete;
    IdleProcess& operator=(const IdleProcess&) = delete;
    ~IdleProcess();
    // Ends it and waits for the end: no process has its number then (until
    // Windows gives the number again).
    void End();

    std::string number, started;

private:
    void* handle_ = nullptr;
};
#endif
std::string LockFileText(const LockHolder& holder);
// The name of this machine, as a lock file names it.
std::string ThisHostName();
// The number of this process.
std::string ThisProcessNumber();

// What tells one file from another, and a save from none: its file number
// (inode, or Windows file index), its modification time to the finest step
// the host keeps, and its mode (POSIX permission bits; 0 on Windows).
struct FileStamp {
    std::uint64_t id = 0;
    std::int64_t modified = 0;
    unsigned mode = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp Stamp(const std::filesystem::path& file);

// A scratch folder holding a BBS set-up: pb/ (ProBoard), ge/ (GEcho) and the
// current directory (TARNO.CTL) all beneath one root, removed afterwards.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Pb() const { return root_ / "pb"; }
    std::filesystem::path Ge() const { return root_ / "ge"; }
    std::filesystem::path Work() const { return root_ / "work"; }

    void Write(const std::filesystem::path& file, const Bytes& bytes) const;
    void Write(const std::filesystem::path& file, std::string_view text) const;
    Bytes Read(const std::filesystem::path& file) const;
    // Every file of a folder with its bytes (for "nothing changed" checks).
    std::map<std::string, Bytes> Snapshot(const std::filesystem::path& dir) const;

    // The environment for a run in this set-up: PB and GE as absolute paths.
    std::map<std::string, std::string> Environment() const;

private:
    std::filesystem::path root_;
};

// A complete, valid set-up: two groups in TARNO.CTL, a handful of areas of
// mixed kinds, the matching AKA.PRO, CONFIG.PRO and an empty MSGAREAS.PB.
struct StandardSetup {
    SetupFile setup;
    std::string control;
    AreaFiles areas;
    std::vector<Address> aka;
    std::optional<Bytes> msgAreas = Bytes{};  // empty: no MSGAREAS.PB
    std::optional<Bytes> msgGroups;            // an existing MGROUPS.PB
    Bytes config = ConfigFile();

    static StandardSetup Make();
    // The bundled example BBS (examples/), without its control file: that is
    // examples/TARNO.CTL.
    static StandardSetup Example();
    // The same with a MSGAREAS.PB of 220 records (more than the minimum, fewer
    // than the areas need) and a MGROUPS.PB of three records from earlier runs.
    static StandardSetup WithEarlierFiles();
    // The same, with group number 0 (offset 277) in every earlier record:
    // a record that no GEcho area writes then keeps no group that MGROUPS.PB
    // renames, and the run has no such record to warn of.
    static StandardSetup WithEarlierFilesInNoGroup();
    void WriteTo(const Scratch& scratch) const;
};

}  // namespace tarno::fixture
