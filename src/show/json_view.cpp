// The JSON document: {"groups": [...], "areas": [...]} with one record
// object per line, and "errors" (the text view's messages) when a file gave
// trouble. The exit codes are the text view's.
#include <vector>

#include "show/views.hpp"

namespace tarno::show {

namespace {

struct Document {
    bool opened = false;  // the first member is written
    std::vector<std::string> errors;
    Outcome outcome;
};

void Note(Document& document, const std::optional<Trouble>& trouble) {
    if (!trouble) return;
    document.errors.push_back(trouble->message);
    document.outcome.Note(trouble->code);
}

// Writes the member `key`: an array of the file's records, empty ones only
// with `all`.
template <typename Decode, typename ToJson>
void Member(Document& document, const Target& target, const std::string& name, RecordKind kind, std::string_view key,
            bool all, Decode decode, ToJson toJson) {
    WriteUtf8Line((document.opened ? "], " : "{") + Json(key).dump() + ": [");
    document.opened = true;
    OpenedFile opened = OpenRecordFile(target.dir, name, kind);
    Note(document, opened.trouble);
    if (!opened.file) return;
    JsonArrayOut array;
    std::optional<Trouble> trouble;
    while (const auto record = NextRecord(*opened.file, trouble)) {
        const auto fields = decode(*record);
        if (all || !fields.empty) AddElement(array, toJson(fields));
    }
    EndElements(array);
    Note(document, trouble);
}

}  // namespace

int ShowJson(const Target& target, bool all) {
    Document document;
    if (target.groupFile) {
        Member(document, target, *target.groupFile, RecordKind::Group, "groups", all, DecodeGroup, GroupJson);
    }
    if (target.areaFile) {
        Member(document, target, *target.areaFile, RecordKind::Area, "areas", all, DecodeArea, AreaJson);
    }
    if (document.errors.empty()) {
        WriteUtf8Line("]}");
    } else {
        WriteUtf8Line("], " + Json("errors").dump() + ": " + JsonLine(Json(document.errors)) + "}");
    }
    return document.outcome.code;
}

}  // namespace tarno::show
