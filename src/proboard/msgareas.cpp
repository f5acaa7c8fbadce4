// WriteAreas: checks CONFIG.PRO, then updates MSGAREAS.PB: one record per
// area at the position of its board number, every other record kept.
//
// The file is built in memory and written to its staged copy in one piece;
// the positions and extensions are those of writing record by record into the
// file itself.
#include <algorithm>
#include <array>
#include <vector>

#include "gecho/setup_layout.hpp"
#include "host/code_page_437.hpp"
#include "host/files.hpp"
#include "host/memory.hpp"
#include "host/staged_file.hpp"
#include "proboard/area_warnings.hpp"
#include "proboard/layout.hpp"
#include "run/console.hpp"
#include "run/folders.hpp"
#include "run/outputs.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr std::size_t ConfigBytesNeeded = 2000;
constexpr std::uint16_t HighestSignedWord = 32767;

using AreaRecord = std::array<Byte, AreaRecordLayout::RecordSize>;

// MSGAREAS.PB as it is being written.
struct AreaFileImage {
    std::vector<Byte> bytes;

    std::size_t RecordCount() const { return bytes.size() / AreaRecordLayout::RecordSize; }
    // Appends zero records at the end of the whole records, the first one
    // replacing a partial record at the end, until there are `count`.
    void ExtendTo(std::size_t count) {
        if (RecordCount() >= count) return;
        bytes.resize(RecordCount() * AreaRecordLayout::RecordSize);
        bytes.resize(count * AreaRecordLayout::RecordSize, 0);
    }
    // Writes record `index`, past the end too: the records between, a
    // partial record at the old end included, are zero.
    void Put(std::size_t index, const AreaRecord& record) {
        const std::size_t at = index * AreaRecordLayout::RecordSize;
        if (bytes.size() < at + record.size()) ExtendTo(index + 1);
        std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
};

void CheckConfiguration() {
    auto config = host::OpenForReading(PbDir, "config.pro");
    if (!config) FailUnableToOpen("Unable to open CONFIG.PRO", "config.pro", PbDir, "PB");
    std::array<Byte, ConfigBytesNeeded> bytes{};
    const std::size_t got = host::ReadUpTo(*config, bytes);
    if (got < ConfigBytesNeeded) Fail("Error reading CONFIG.PRO", FatalError);
    config->Close();
}

// The record count the file reaches once every area is written: at least
// the minimum and the records it has, one more than the board of every area
// with a path of its own, and the board of every other area.
std::size_t FinalRecordCount(std::size_t existingRecords) {
    std::size_t count = std::max(existingRecords, AreaRecordLayout::MinimumRecords);
    for (const GroupEntry& group : State.GroupTable) {
        for (const AreaNode* area = group.FirstArea; area != nullptr; area = area->Next) {
            const std::size_t needed = std::size_t{area->Board} + (area->BaseKind != BaseKindWithoutPath ? 1 : 0);
            count = std::max(count, needed);
        }
    }
    return count;
}

// The existing MSGAREAS.PB (or the empty one "clear" made), staged. The
// image is given its final size at once, so that growing it never moves the
// whole file in memory (and never holds it twice).
AreaFileImage OpenAreaFile() {
    AreaFileImage image;
    if (Outputs.AreasCleared) {
        image.bytes.reserve(FinalRecordCount(0) * AreaRecordLayout::RecordSize);
        return image;
    }
    // Only "clear" makes a new MSGAREAS.PB; here it must exist.
    StageOrUnableToOpen("MSGAREAS.PB", [] {
        Outputs.Areas = StageProBoardFile("MSGAREAS.PB", {.mustExist = true, .readByCaller = true});
    });
    const std::size_t size = host::SizeInMemory(Outputs.Areas->OriginalSize());
    image.bytes.reserve(std::max(size, FinalRecordCount(size / AreaRecordLayout::RecordSize) * AreaRecordLayout::RecordSize));
    image.bytes.resize(size);
    host::ReadOriginal(*Outputs.Areas, image.bytes);
    return image;
}

std::uint8_t ProBoardAreaType(std::uint8_t geEchoType) {
    switch (geEchoType) {
        case 0: return 2;
        case 1: return 1;
        case 2: return 0;
        case 3: return 2;
        case 4: return 3;
        default: return 0;
    }
}

// The area as a sysop finds it in GEcho: its tag and board number.
std::string Named(const AreaNode& area) {
    return "AREAFILE.GE, area " + host::Utf8FromCp437(FieldText(area.Tag)) + " (board " + std::to_string(area.Board) +
           ")";
}

// A word of the record that ProBoard reads as signed.
std::uint16_t SignedWord(const AreaNode& area, std::uint16_t value, std::string_view field) {
    if (value > HighestSignedWord) {
        CheckedStop(RangeError, Named(area) + ": its " + std::string(field) + " " + std::to_string(value) +
                                    " is above 32767, the most a ProBoard area can hold");
    }
    return value;
}

AreaRecord BuildRecord(const AreaNode& area, const GroupEntry& group) {
    using namespace AreaRecordLayout;
    AreaRecord record{};
    PutLe16(record, AreaNumber, SignedWord(area, area.Board, "board number"));
    const bool hasComment = area.Comment[0] != 0;
    PutCutField(record, Name, hasComment ? std::span<const Byte>(area.Comment) : std::span<const Byte>(area.Tag),
                NameLength);
    record[GroupMode] = group.Mode;
    record[AreaType] = ProBoardAreaType(area.AreaType);
    record[BaseKind] = area.BaseKind == BaseKindWithoutPath ? 0 : area.BaseKind;
    if (area.BaseKind != BaseKindWithoutPath && area.Path) PutCutText(record, Path, *area.Path, PathLength);
    PutLe16(record, Level1, group.Level[1]);
    PutLe32(record, Flags1, group.Flags[1]);
    PutLe16(record, Level2, group.Level[2]);
    PutLe32(record, Flags2, group.Flags[2]);
    PutLe16(record, Level3, group.Level[3]);
    PutLe32(record, Flags3, group.Flags[3]);

    if (area.OriginIndex >= SetupLayout::OriginTextCount) {
        CheckedStop(RangeError, Named(area) + ": its origin index " + std::to_string(area.OriginIndex) +
                                    " is above 19, the last origin text of SETUP.GE");
    }
    const std::span<const Byte> origin =
        area.OriginIndex != 0
            ? std::span<const Byte>(State.SetupImage).subspan(SetupLayout::OriginText(area.OriginIndex), SetupLayout::OriginTextSize)
            : std::span<const Byte>(area.Origin);
    PutCutField(record, Origin, origin, OriginLength);

    if (area.AkaIndex >= AddressSlots) {
        CheckedStop(RangeError, Named(area) + ": its address index " + std::to_string(area.AkaIndex) +
                                    " is above 31, the last address of SETUP.GE");
    }
    PutLe16(record, AddressNumber, State.AkaMap[area.AkaIndex]);
    PutLe16(record, CarriedWord3, SignedWord(area, area.Carry3, "word at offset 239"));
    PutLe16(record, CarriedWord2, SignedWord(area, area.Carry2, "word at offset 237"));
    PutLe16(record, CarriedWord1, SignedWord(area, area.Carry1, "word at offset 235"));
    PutCutText(record, GroupText, group.Text, GroupTextLength);
    PutCutField(record, Tag, area.Tag, TagLength);
    PutCutField(record, ShortTag, area.Tag, ShortTagLength);
    record[Groups] = group.Number;
    return record;
}

}  // namespace

void WriteAreas() {
    Say("Creating new MSGAREAS.PB");
    CheckConfiguration();
    AreaFileImage image = OpenAreaFile();
    image.ExtendTo(AreaRecordLayout::MinimumRecords);

    // The area each record ends up holding: a later one takes the board.
    std::vector<const AreaNode*> writtenAt;
    for (const GroupEntry& group : State.GroupTable) {
        for (const AreaNode* area = group.FirstArea; area != nullptr; area = area->Next) {
            // Areas with a path of their own lie past the end when their board
            // number says so; the file grows to hold them.
            if (area->BaseKind != BaseKindWithoutPath) image.ExtendTo(std::size_t{area->Board} + 1);
            if (area->Board == 0) {
                CheckedStop(ArithmeticOverflow, Named(*area) + ": board number 0; ProBoard's areas count from 1");
            }
            const AreaRecord record = BuildRecord(*area, group);
            image.Put(std::size_t{area->Board} - 1, record);
            writtenAt.resize(std::max(writtenAt.size(), std::size_t{area->Board}), nullptr);
            writtenAt[area->Board - 1u] = area;
        }
    }
    writtenAt.resize(image.RecordCount(), nullptr);
    std::span<const Byte> oldGroups;
    if (Outputs.Groups && Outputs.Groups->View().previousContents) oldGroups = *Outputs.Groups->View().previousContents;
    WarnOfWrittenAreas(image.bytes, writtenAt, oldGroups);
    StageOrUnableToOpen("MSGAREAS.PB", [&] { host::FinishStaged(*Outputs.Areas, image.bytes); });
}

}  // namespace tarno
