// WriteAreas: checks CONFIG.PRO, then updates MSGAREAS.PB: one record per
// area at the position of its board number, every other record kept.
//
// The file is built in memory and written to its staged copy in one piece;
// the positions and extensions are those of writing record by record into the
// file itself.
//
// With --keep-edits the records are first built on their own, as the base
// MSGAREAS.TNB holds them (tarno's records at their positions, every other
// record empty, as many records as MSGAREAS.PB); each is then merged with
// the record MSGAREAS.PB holds at its position against the base of the run
// before (proboard/area_merge.hpp), and the base is staged anew.
#include <algorithm>
#include <array>
#include <vector>

#include "gecho/setup_layout.hpp"
#include "host/code_page_437.hpp"
#include "host/console_output.hpp"
#include "host/files.hpp"
#include "host/memory.hpp"
#include "host/staged_file.hpp"
#include "host/text.hpp"
#include "proboard/area_merge.hpp"
#include "proboard/area_warnings.hpp"
#include "proboard/layout.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/folders.hpp"
#include "run/outputs.hpp"
#include "run/phases.hpp"
#include "run/run.hpp"
#include "state/state.hpp"

namespace tarno {

namespace {

constexpr std::size_t ConfigBytesNeeded = 2000;
constexpr std::uint16_t HighestSignedWord = 32767;

// MSGAREAS.PB as it is being written.
struct AreaFileImage {
    host::ReadBytes bytes;

    std::size_t RecordCount() const { return bytes.size() / AreaRecordLayout::RecordSize; }
    // Appends zero records at the end of the whole records, the first one
    // replacing a partial record at the end, until there are `count`.
    void ExtendTo(std::size_t count) {
        if (RecordCount() >= count) return;
        bytes.resize(RecordCount() * AreaRecordLayout::RecordSize);
        bytes.resize(count * AreaRecordLayout::RecordSize, 0);
    }
    // Record `index` to be written whole, past the end too: the records
    // between, a partial record at the old end included, are zero.
    std::span<Byte> ToWrite(std::size_t index) {
        const std::size_t at = index * AreaRecordLayout::RecordSize;
        if (bytes.size() < at + AreaRecordLayout::RecordSize) ExtendTo(index + 1);
        return std::span<Byte>(bytes).subspan(at, AreaRecordLayout::RecordSize);
    }
    void Put(std::size_t index, std::span<const Byte> record) { std::ranges::copy(record, ToWrite(index).begin()); }
    // Whole record `index`, or none past the whole records.
    std::span<const Byte> Record(std::size_t index) const {
        if (index >= RecordCount()) return {};
        return std::span<const Byte>(bytes).subspan(index * AreaRecordLayout::RecordSize, AreaRecordLayout::RecordSize);
    }
};

void CheckConfiguration() {
    auto config = host::OpenForReading(PbDir, "config.pro");
    if (!config) FailUnableToOpen("Unable to open CONFIG.PRO", "config.pro", PbDir, "PB", config.failure.Described());
    std::array<Byte, ConfigBytesNeeded> bytes{};
    const std::size_t got = host::ReadUpTo(*config, bytes);
    if (got < ConfigBytesNeeded) Fail("Error reading CONFIG.PRO", FatalError);
    config->Close();
}

// The record count the file reaches once every area is written: at least
// the minimum and the records it has, one more than the board of every area
// with a path of its own, and the board of every other area. (Every area is
// in its group's list; they are met here in the order they lie in memory.)
std::size_t FinalRecordCount(std::size_t existingRecords) {
    std::size_t count = std::max(existingRecords, AreaRecordLayout::MinimumRecords);
    for (const AreaNode& area : State.AreaNodes) {
        const std::size_t needed = std::size_t{area.Board} + (area.BaseKind != BaseKindWithoutPath ? 1 : 0);
        count = std::max(count, needed);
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
    const std::size_t size = host::SizeInMemory(Outputs.Areas->original.size);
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

// Fills a whole record (built where it goes, as thousands are).
void BuildRecord(std::span<Byte> record, const AreaNode& area, const GroupEntry& group) {
    using namespace AreaRecordLayout;
    std::ranges::fill(record, 0);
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
}

// ---------------------------------------------------------------- --keep-edits

// Ends the run at a base that can't be the one tarno wrote: nothing has
// changed yet, and nothing will.
[[noreturn]] void FailBase(const std::string& why) {
    const std::string base(BaseFileName);
    Fail(base + " is damaged; delete it to start afresh", FatalError,
         host::Utf8FromHostText(Outputs.Base->target.path) + ": " + why + ". Once it is deleted, the next run " +
             "writes the areas as a run without --keep-edits does (undoing what was set by hand in them) and " +
             "starts a new " + base);
}

// The base beside MSGAREAS.PB, staged to be written anew: the records of the
// last run with --keep-edits, or none (the first such run, or "clear", which
// starts afresh). Each record tarno wrote holds its own area number, so a
// record at another position is not tarno's.
AreaFileImage OpenBase() {
    StageOrUnableToOpen(
        BaseFileName, [] { Outputs.Base = StageProBoardFile(BaseFileName, {.readByCaller = !Outputs.AreasCleared}); });
    AreaFileImage base;
    if (Outputs.AreasCleared || !Outputs.Base->target.exists) return base;
    const std::uint64_t size = Outputs.Base->original.size;
    if (size % AreaRecordLayout::RecordSize != 0) {
        FailBase("its " + std::to_string(size) + " bytes are not a whole number of " +
                 std::to_string(AreaRecordLayout::RecordSize) + "-byte records");
    }
    base.bytes.resize(host::SizeInMemory(size));
    host::ReadOriginal(*Outputs.Base, base.bytes);
    for (std::size_t index = 0; index < base.RecordCount(); ++index) {
        const std::span<const Byte> record = base.Record(index);
        if (IsEmptyRecord(record)) continue;
        const auto number = static_cast<std::int16_t>(GetLe16(record, AreaRecordLayout::AreaNumber));
        if (number != static_cast<std::int64_t>(index) + 1) {
            FailBase("record " + std::to_string(index + 1) + " holds area number " + std::to_string(number) +
                     ", and tarno writes each area in the record of its own number");
        }
    }
    return base;
}

// Merges each record of `fresh` into `image` where the base has the same
// area at its position; elsewhere the fresh record is written whole. A
// conflict is told as a warning; every field kept is noted for the dry run.
void MergeRecords(AreaFileImage& image, const AreaFileImage& base, const AreaFileImage& fresh) {
    for (std::size_t index = 0; index < fresh.RecordCount(); ++index) {
        const std::span<const Byte> record = fresh.Record(index);
        if (IsEmptyRecord(record)) continue;
        const std::span<const Byte> baseRecord = base.Record(index);
        const std::span<const Byte> fileRecord = image.Record(index);
        if (!MergesAtPosition(baseRecord, fileRecord, record)) {
            image.Put(index, record);
            continue;
        }
        const MergedRecord merged = MergeAreaRecord(baseRecord, fileRecord, record);
        KeptArea kept{.number = index + 1, .tag = std::string(AreaRecordLayout::TagOf(record)), .kept = {}};
        for (std::size_t i = 0; i < merged.fields.size(); ++i) {
            const FieldRow& row = AreaRecordLayout::Fields[i];
            if (merged.fields[i] == FieldMerge::SysopsKept) {
                kept.kept.push_back({i, FieldValueWords(row, fileRecord), FieldValueWords(row, record)});
                ++Outputs.Edits.edits;
            } else if (merged.fields[i] == FieldMerge::Conflict) {
                ++Outputs.Edits.conflicts;
                const auto words = [&](std::span<const Byte> from) {
                    return host::Utf8FromCp437(FieldValueWords(row, from));
                };
                Warn("area " + std::to_string(index + 1) + " " + host::Utf8FromCp437(kept.tag) + ": " +
                     std::string(row.words) + " changed by the sysop (" + words(fileRecord) +
                     ") and by GEcho or TARNO.CTL (" + words(record) + ", was " + words(baseRecord) +
                     "): the sysop's " + words(fileRecord) + " is kept");
            }
        }
        if (!kept.kept.empty()) Outputs.Edits.areas.push_back(std::move(kept));
        image.Put(index, merged.record);
    }
}

}  // namespace

void WriteAreas() {
    Say("Creating new MSGAREAS.PB");
    CheckConfiguration();
    AreaFileImage image = OpenAreaFile();
    std::optional<AreaFileImage> base;
    if (Outputs.KeepEdits) base = OpenBase();
    image.ExtendTo(AreaRecordLayout::MinimumRecords);

    // With --keep-edits, tarno's own records at their positions (a later area
    // taking the board of an earlier one), to be merged once all are built.
    AreaFileImage fresh;
    if (base) fresh.bytes.reserve(image.bytes.capacity());
    // The area each record ends up holding: a later one takes the board. (It
    // grows to the last board written, never past the records of the file.)
    std::vector<const AreaNode*> writtenAt;
    writtenAt.reserve(image.bytes.capacity() / AreaRecordLayout::RecordSize);
    WrittenValues writtenValues;
    writtenValues.tags.reserve(State.AreaNodes.size());
    writtenValues.paths.reserve(State.AreaNodes.size());
    for (const GroupEntry& group : State.GroupTable) {
        for (const AreaNode* area = group.FirstArea; area != nullptr; area = area->Next) {
            // Areas with a path of their own lie past the end when their board
            // number says so; the file grows to hold them.
            if (area->BaseKind != BaseKindWithoutPath) image.ExtendTo(std::size_t{area->Board} + 1);
            if (area->Board == 0) {
                CheckedStop(ArithmeticOverflow, Named(*area) + ": board number 0; ProBoard's areas count from 1");
            }
            BuildRecord((base ? fresh : image).ToWrite(std::size_t{area->Board} - 1), *area, group);
            writtenAt.resize(std::max(writtenAt.size(), std::size_t{area->Board}), nullptr);
            writtenAt[area->Board - 1u] = area;
            NoteWrittenArea(writtenValues, *area);
        }
    }
    if (base) {
        MergeRecords(image, *base, fresh);
        fresh.ExtendTo(image.RecordCount());
    }
    std::span<const Byte> oldGroups;
    if (Outputs.Groups && Outputs.Groups->previousContents) oldGroups = *Outputs.Groups->previousContents;
    WarnOfWrittenAreas(image.bytes, writtenAt, std::move(writtenValues), oldGroups);
    StageOrUnableToOpen("MSGAREAS.PB", [&] { host::FinishStaged(*Outputs.Areas, image.bytes); });
    if (base) StageOrUnableToOpen(BaseFileName, [&] { host::FinishStaged(*Outputs.Base, fresh.bytes); });
    if (Outputs.KeepAreasAsMet) Outputs.AreasAsWritten = std::move(image.bytes);
}

}  // namespace tarno
