// The comparison of two set-ups, record by record, side by side: one line
// (or JSON element) per record that differs, naming each field that changed
// in the text view's words, old value, then "→", then the new value:
//
//   Group 2: level 5 → 10, flags - → X
//   Area 5: read 10 - → 20 X, group text Echo areas → (none)
//   Area 7 added: National chat
//   Area 9 removed: Old chat
//   Area records: 200 → 205 (5 empty records more at the end)
//
// A record is added when it is empty (all zero) or missing in OLD and not
// empty in NEW, removed the other way round. Bytes that no field shows
// (unused space, bytes after a text's NUL) count too, so two set-ups are
// equal exactly when their records are equal byte for byte. Exit codes as
// diff(1) has them.
#include <vector>

#include "show/show.hpp"
#include "show/views.hpp"

namespace tarno::show {

namespace {

// The console shows byte 0x1A as "→".
constexpr std::string_view Arrow = " \x1A ";

struct DiffOut {
    bool json = false;
    JsonArrayOut array;
    bool different = false;
    int trouble = 0;  // the first trouble found
};

void Tell(DiffOut& out, const std::optional<Trouble>& trouble) {
    if (!trouble) return;
    if (out.trouble == 0) out.trouble = trouble->code == ReadFailed ? DiffReadFailed : DiffFileTrouble;
    if (out.json) {
        AddElement(out.array, Json{{"error", trouble->message}});
    } else {
        WriteUtf8Line(trouble->message);
    }
}

struct FieldChange {
    std::string key;
    std::string words;  // "level 5 → 10"
    Json json;          // {"old": 5, "new": 10}
};

template <std::size_t Size>
void AddOtherBytesChange(std::vector<FieldChange>& changes, const std::array<Byte, Size>& oldBytes,
                         const std::array<Byte, Size>& newBytes) {
    std::size_t count = 0;
    std::size_t first = 0;
    for (std::size_t offset = Size; offset-- > 0;) {
        if (oldBytes[offset] == newBytes[offset]) continue;
        ++count;
        first = offset;
    }
    if (count == 0) return;
    changes.push_back({"other_bytes",
                       "other bytes differ (" + Counted(count, "byte", "bytes") + ", the first at offset " + std::to_string(first) + ")",
                       Json{{"count", count}, {"first_offset", first}}});
}

// Every field of the table that differs; `oldText` and `newText` word a
// field of the old and of the new record.
template <typename Field, typename Fields, typename OldText, typename NewText>
std::vector<FieldChange> Changes(std::span<const Field> table, const Fields& oldRecord, const Fields& newRecord,
                                 OldText oldText, NewText newText) {
    std::vector<FieldChange> changes;
    for (const Field& field : table) {
        Json oldValue = field.json(oldRecord);
        Json newValue = field.json(newRecord);
        if (oldValue == newValue) continue;
        changes.push_back({std::string(field.key),
                           std::string(field.words) + " " + oldText(field) + std::string(Arrow) + newText(field),
                           Json{{"old", std::move(oldValue)}, {"new", std::move(newValue)}}});
    }
    AddOtherBytesChange(changes, oldRecord.otherBytes, newRecord.otherBytes);
    return changes;
}

// How the comparison treats one kind of record.
struct GroupKind {
    using Fields = GroupFields;
    static constexpr RecordKind Kind = RecordKind::Group;
    static constexpr std::string_view Word = "Group";
    static constexpr std::string_view Key = "groups";
    static Fields Decode(const Record& record) { return DecodeGroup(record); }
    static Json ToJson(const Fields& group) { return GroupJson(group); }
};

struct AreaKind {
    using Fields = AreaFields;
    static constexpr RecordKind Kind = RecordKind::Area;
    static constexpr std::string_view Word = "Area";
    static constexpr std::string_view Key = "areas";
    static Fields Decode(const Record& record) { return DecodeArea(record); }
    static Json ToJson(const Fields& area) { return AreaJson(area); }
};

template <typename K>
void Appeared(DiffOut& out, const typename K::Fields& record, std::string_view change, std::string_view side) {
    out.different = true;
    if (out.json) {
        AddElement(out.array, Json{{"file", K::Key}, {"number", record.number}, {"change", change},
                                   {side, K::ToJson(record)}});
    } else {
        WriteCp437Line(std::string(K::Word) + " " + std::to_string(record.number) + " " + std::string(change) + ": " +
                       TextWords(record.name));
    }
}

template <typename K>
void Changed(DiffOut& out, std::uint64_t number, const std::vector<FieldChange>& changes) {
    if (changes.empty()) return;
    out.different = true;
    if (out.json) {
        Json fields = Json::object();
        for (const FieldChange& change : changes) fields[change.key] = change.json;
        AddElement(out.array, Json{{"file", K::Key}, {"number", number}, {"change", "changed"}, {"fields", fields}});
        return;
    }
    std::string line = std::string(K::Word) + " " + std::to_string(number) + ": ";
    for (std::size_t i = 0; i < changes.size(); ++i) line += (i == 0 ? "" : ", ") + changes[i].words;
    WriteCp437Line(line);
}

template <typename K>
void RecordCounts(DiffOut& out, std::uint64_t oldCount, std::uint64_t newCount, bool extraEmpty) {
    if (oldCount == newCount) return;
    out.different = true;
    if (out.json) {
        AddElement(out.array, Json{{"file", K::Key}, {"change", "records"}, {"old", oldCount}, {"new", newCount},
                                   {"extra_records_empty", extraEmpty}});
        return;
    }
    std::string line = std::string(K::Word) + " records: " + std::to_string(oldCount) + std::string(Arrow) + std::to_string(newCount);
    if (extraEmpty) {
        const std::uint64_t extra = oldCount < newCount ? newCount - oldCount : oldCount - newCount;
        line += " (" + Counted(extra, "empty record", "empty records") + (oldCount < newCount ? " more" : " fewer") +
                " at the end)";
    }
    WriteCp437Line(line);
}

// Compares one file of OLD with its counterpart in NEW. `note` sees every
// record read (for the group names); `changes` lists what differs between
// two records that are both not empty.
template <typename K, typename Note, typename Differences>
void DiffFiles(DiffOut& out, const Target& oldTarget, const std::string& oldName, const Target& newTarget,
               const std::string& newName, Note note, Differences changes) {
    OpenedFile oldFile = OpenRecordFile(oldTarget.dir, oldName, K::Kind);
    Tell(out, oldFile.trouble);
    OpenedFile newFile = OpenRecordFile(newTarget.dir, newName, K::Kind);
    Tell(out, newFile.trouble);
    if (!oldFile.file || !newFile.file) return;
    std::optional<Trouble> oldTrouble;
    std::optional<Trouble> newTrouble;
    bool extraEmpty = true;  // every record past the shorter file's end is empty
    for (;;) {
        const auto oldRecord = NextRecord(*oldFile.file, oldTrouble);
        const auto newRecord = NextRecord(*newFile.file, newTrouble);
        // After a read error the rest of that file is unknown: the
        // comparison ends there.
        if (oldTrouble || newTrouble || (!oldRecord && !newRecord)) break;
        std::optional<typename K::Fields> oldFields;
        std::optional<typename K::Fields> newFields;
        if (oldRecord) oldFields = K::Decode(*oldRecord);
        if (newRecord) newFields = K::Decode(*newRecord);
        note(oldFields, newFields);
        const bool inOld = oldFields && !oldFields->empty;
        const bool inNew = newFields && !newFields->empty;
        if (!oldRecord || !newRecord) extraEmpty = extraEmpty && !inOld && !inNew;
        if (inOld && inNew) {
            Changed<K>(out, oldFields->number, changes(*oldFields, *newFields));
        } else if (inNew) {
            Appeared<K>(out, *newFields, "added", "new");
        } else if (inOld) {
            Appeared<K>(out, *oldFields, "removed", "old");
        }
    }
    Tell(out, oldTrouble);
    Tell(out, newTrouble);
    if (!oldTrouble && !newTrouble) RecordCounts<K>(out, oldFile.file->records, newFile.file->records, extraEmpty);
}

}  // namespace

int ShowDiff(const Target& oldTarget, const Target& newTarget, bool json) {
    DiffOut out;
    out.json = json;
    if (json) WriteUtf8Line("[");
    GroupNames oldGroups{.known = oldTarget.groupFile.has_value(), .names = {}};
    GroupNames newGroups{.known = newTarget.groupFile.has_value(), .names = {}};
    if (oldTarget.groupFile && newTarget.groupFile) {
        DiffFiles<GroupKind>(
            out, oldTarget, *oldTarget.groupFile, newTarget, *newTarget.groupFile,
            [&](const std::optional<GroupFields>& oldGroup, const std::optional<GroupFields>& newGroup) {
                if (oldGroup) NoteGroupName(oldGroups, *oldGroup);
                if (newGroup) NoteGroupName(newGroups, *newGroup);
            },
            [](const GroupFields& oldGroup, const GroupFields& newGroup) {
                return Changes(GroupFieldTable(), oldGroup, newGroup,
                               [&](const GroupField& field) { return field.text(oldGroup); },
                               [&](const GroupField& field) { return field.text(newGroup); });
            });
    }
    if (oldTarget.areaFile && newTarget.areaFile) {
        DiffFiles<AreaKind>(
            out, oldTarget, *oldTarget.areaFile, newTarget, *newTarget.areaFile,
            [](const std::optional<AreaFields>&, const std::optional<AreaFields>&) {},
            [&](const AreaFields& oldArea, const AreaFields& newArea) {
                return Changes(AreaFieldTable(), oldArea, newArea,
                               [&](const AreaField& field) { return field.text(oldArea, oldGroups); },
                               [&](const AreaField& field) { return field.text(newArea, newGroups); });
            });
    }
    if (json) {
        EndElements(out.array);
        WriteUtf8Line("]");
    }
    if (out.trouble != 0) return out.trouble;
    return out.different ? Different : Equal;
}

}  // namespace tarno::show
