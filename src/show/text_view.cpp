// The text view: the groups as a table, each area in six lines, each file
// introduced by its path and record count and closed by what was shown.
#include <initializer_list>

#include "show/views.hpp"

namespace tarno::show {

namespace {

constexpr TextColumn GroupNumberColumn{"Group", 5, true};

std::string Padded(std::string text, const TextColumn& column) {
    if (text.size() >= column.width) return text;
    const std::string fill(column.width - text.size(), ' ');
    return column.rightAligned ? fill + text : text + fill;
}

// A line of the table of groups: the group number, then every field of the
// group field table, those of a fixed width first; `cell` words a field.
template <typename Cell>
std::string GroupRow(std::string number, Cell cell) {
    std::string row = Padded(std::move(number), GroupNumberColumn);
    std::string toTheEnd;
    for (const GroupField& field : GroupFieldTable()) {
        (field.column.width == 0 ? toTheEnd : row) += "  " + Padded(cell(field), field.column);
    }
    return row + toTheEnd;
}

void Tell(const std::optional<Trouble>& trouble, Outcome& outcome) {
    if (!trouble) return;
    WriteUtf8Line(trouble->message);
    outcome.Note(trouble->code);
}

// Opens a file, telling its line and any trouble.
std::optional<RecordFile> Open(const Target& target, const std::string& name, RecordKind kind, Outcome& outcome) {
    OpenedFile opened = OpenRecordFile(target.dir, name, kind);
    if (opened.file) WriteUtf8Line(FileLine(*opened.file));
    Tell(opened.trouble, outcome);
    return std::move(opened.file);
}

// The groups; returns their names for the areas.
GroupNames ShowGroups(const Target& target, bool all, Outcome& outcome) {
    GroupNames names{.known = true, .names = {}};
    auto file = Open(target, *target.groupFile, RecordKind::Group, outcome);
    if (!file) return names;
    WriteCp437Line(GroupRow(std::string(GroupNumberColumn.heading),
                            [](const GroupField& field) { return std::string(field.column.heading); }));
    std::uint64_t shown = 0;
    std::optional<Trouble> trouble;
    while (const auto record = NextRecord(*file, trouble)) {
        const GroupFields group = DecodeGroup(*record);
        NoteGroupName(names, group);
        if (!all && group.empty) continue;
        ++shown;
        WriteCp437Line(
            GroupRow(std::to_string(group.number), [&](const GroupField& field) { return field.text(group); }));
    }
    Tell(trouble, outcome);
    // Only records read count: after a read error the rest are unknown,
    // not empty.
    WriteCp437Line(Counted(shown, "group", "groups") + " shown" +
                   (shown == file->read
                        ? std::string()
                        : ", " + Counted(file->read - shown, "empty record", "empty records") + " left out"));
    return names;
}

// Fields of an area as the text view words them: "tag X, group 1 (Name)".
std::string Fields(const AreaFields& area, const GroupNames& groups, std::initializer_list<std::string_view> keys) {
    std::string words;
    for (const std::string_view key : keys) {
        const AreaField& field = AreaFieldNamed(key);
        if (!words.empty()) words += ", ";
        words += std::string(field.words) + " " + field.text(area, groups);
    }
    return words;
}

void ShowArea(const AreaFields& area, const GroupNames& groups) {
    std::string head = "Area " + std::to_string(area.number) + ": ";
    if (area.empty) {
        WriteCp437Line(head + "(empty)");
        return;
    }
    head += TextWords(area.name);
    if (NumberFieldDiffers(area)) {
        head += "   [its area number field says " + std::to_string(area.storedNumber) + "]";
    }
    WriteCp437Line(head);
    WriteCp437Line("  " + Fields(area, groups, {"tag", "group", "mode", "type", "base_kind"}));
    WriteCp437Line("  " + Fields(area, groups, {"path"}));
    WriteCp437Line("  levels and flags: " + Fields(area, groups, {"read", "write", "sysop"}));
    WriteCp437Line("  " + Fields(area, groups, {"origin"}));
    WriteCp437Line("  " + Fields(area, groups, {"address", "group_text"}));
}

void ShowAreas(const Target& target, bool all, const GroupNames& groups, Outcome& outcome) {
    auto file = Open(target, *target.areaFile, RecordKind::Area, outcome);
    if (!file) return;
    std::uint64_t shown = 0;
    std::optional<Trouble> trouble;
    while (const auto record = NextRecord(*file, trouble)) {
        const AreaFields area = DecodeArea(*record);
        if (!all && area.empty) continue;
        ++shown;
        ShowArea(area, groups);
    }
    Tell(trouble, outcome);
    if (all) {
        WriteCp437Line(Counted(shown, "record", "records") + " shown");
    } else {
        WriteCp437Line(Counted(shown, "area", "areas") + " shown, " +
                       Counted(file->read - shown, "empty record", "empty records") + " left out");
    }
}

}  // namespace

int ShowText(const Target& target, bool all) {
    Outcome outcome;
    GroupNames groups;
    if (target.groupFile) groups = ShowGroups(target, all, outcome);
    if (target.groupFile && target.areaFile) WriteCp437Line("");
    if (target.areaFile) ShowAreas(target, all, groups, outcome);
    return outcome.code;
}

}  // namespace tarno::show
