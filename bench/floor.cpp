// The floor of a conversion: only the file work that no converter can avoid,
// on the same set-up and with the same environment as tarno (PB, GE, TARNO.CTL
// in the current directory). It reads every input file once, whole, and
// writes MGROUPS.PB and MSGAREAS.PB once each, at the sizes a conversion
// gives them, staged the way tarno stages them: a temporary file beside the
// target, written in one piece, put on the disk, closed and renamed over it,
// the directory synced after each rename (so that the second can't reach the
// disk before the first).
//
// What it writes is not a conversion (the old records, grown to the new
// size); only its cost counts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/files.hpp"

namespace {

using tarno::Byte;
using tarno::GetLe16;
using tarno::GetLe32;
namespace host = tarno::host;

std::string Directory(const char* variable) {
    const char* value = std::getenv(variable);
    std::string dir = value != nullptr ? value : "";
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
    return dir;
}

host::File Open(const std::string& dir, const char* name) {
    auto file = host::OpenForReading(dir, name);
    if (!file) {
        std::fprintf(stderr, "floor: cannot open %s%s\n", dir.c_str(), name);
        std::exit(2);
    }
    return std::move(*file);
}

std::vector<Byte> ReadWhole(const std::string& dir, const char* name) {
    host::File file = Open(dir, name);
    std::vector<Byte> bytes(static_cast<std::size_t>(host::FileSize(file)));
    host::ReadExact(file, bytes);
    file.Close();
    return bytes;
}

void WriteStaged(const std::string& dir, const char* name, std::span<const Byte> bytes) {
    const std::string target = host::HostPath(dir, name);
    const std::string temporary = target + ".floor.tmp";
    auto file = host::CreateExclusive(temporary);
    if (!file) {
        std::fprintf(stderr, "floor: %s exists\n", temporary.c_str());
        std::exit(2);
    }
    host::WriteAll(*file, bytes);
    host::Flush(*file);
    file->Close();
    host::RenameReplacing(temporary, target);
}

// Defined groups: the distinct letters that begin the lines of TARNO.CTL
// other than comments.
std::size_t GroupCount(const std::vector<Byte>& control) {
    bool seen[26] = {};
    std::size_t count = 0;
    bool lineStart = true;
    for (const Byte b : control) {
        if (lineStart) {
            const int letter = (b >= 'a' && b <= 'z') ? b - 'a' : b - 'A';
            if (letter >= 0 && letter < 26 && !seen[letter]) {
                seen[letter] = true;
                ++count;
            }
        }
        lineStart = b == '\r' || b == '\n';
    }
    return count;
}

// The record count of MSGAREAS.PB after the areas are written: at least 200
// records and the old ones; board for a Hudson area (kind 1), board + 1 for
// every other kind. Area record: board at 224, options at 227 (bit 2: not
// carried), base kind at 242; index entries of 10 bytes, offset at 6.
std::size_t AreaRecordCount(const std::vector<Byte>& areaFile, const std::vector<Byte>& index, std::size_t existing) {
    std::size_t count = std::max<std::size_t>(existing, 200);
    for (std::size_t at = 0; at + 10 <= index.size(); at += 10) {
        const std::size_t offset = GetLe32(index, at + 6);
        if (offset + 244 > areaFile.size()) continue;
        const std::span<const Byte> record(areaFile.data() + offset, 244);
        if ((GetLe16(record, 227) & 4) != 0) continue;
        const std::size_t board = GetLe16(record, 224);
        count = std::max(count, record[242] == 1 ? board : board + 1);
    }
    return count;
}

}  // namespace

int main() {
    const std::string pb = Directory("PB");
    const std::string ge = Directory("GE");
    const std::vector<Byte> setup = ReadWhole(ge, "SETUP.GE");
    const std::vector<Byte> control = ReadWhole("./", "TARNO.CTL");
    const std::vector<Byte> areaRecords = ReadWhole(ge, "AREAFILE.GE");
    const std::vector<Byte> index = ReadWhole(ge, "AREAFILE.GEX");
    const std::vector<Byte> aka = ReadWhole(pb, "AKA.PRO");
    const std::vector<Byte> config = ReadWhole(pb, "CONFIG.PRO");
    // MSGAREAS.PB is read straight into a buffer of its final size.
    host::File areaFile = Open(pb, "MSGAREAS.PB");
    const std::size_t existing = static_cast<std::size_t>(host::FileSize(areaFile));
    std::vector<Byte> areas(AreaRecordCount(areaRecords, index, existing / 300) * 300);
    host::ReadExact(areaFile, std::span<Byte>(areas).first(std::min(existing, areas.size())));
    areaFile.Close();

    const std::vector<Byte> groups(GroupCount(control) * 100, 0);
    // The renames last, in their order, only once the directory is on the
    // disk after each.
    WriteStaged(pb, "MGROUPS.PB", groups);
    host::SyncDirectory(host::HostPath(pb, ""));
    WriteStaged(pb, "MSGAREAS.PB", areas);
    host::SyncDirectory(host::HostPath(pb, ""));
    std::printf("floor: %zu + %zu + %zu + %zu + %zu + %zu + %zu bytes read, %zu + %zu written\n", setup.size(),
                areaRecords.size(), index.size(), aka.size(), config.size(), control.size(), existing, groups.size(),
                areas.size());
    return 0;
}
