// tarno-show on any MGROUPS.PB and MSGAREAS.PB: the text view, the JSON
// document and the comparison of two set-ups. The input's parts are:
//   0  options: byte 0 bit 0 --all, bit 1 the files named by their paths
//      (MGROUPS.*, MSGAREAS.*) instead of a directory, bit 2 the file names
//      in lower case; byte 1 bit k: file k + 1 below is absent
//   1  OLD MGROUPS.PB  2 OLD MSGAREAS.PB  3 NEW MGROUPS.PB  4 NEW MSGAREAS.PB
// Without parts 3 and 4, NEW is a copy of OLD.
//
// Invariants, whatever the files (every expectation is worked out here from
// the bytes, at the offsets written out in support/show_expect.cpp):
//   - the exit code is the one the files call for: the first file (groups,
//     then areas) not there 1, not a whole number of records 2, else 0; for
//     --diff 2 for any such trouble, else 0 exactly when both set-ups are
//     equal byte for byte, else 1;
//   - the text view's output is valid UTF-8 without a control character, and
//     shows and counts exactly the records it should;
//   - the JSON document parses, holds exactly the keys of the files named
//     (and "errors" exactly when there was trouble), and every record in it
//     is what its bytes say;
//   - the comparison, as JSON, parses and has one element per line of the
//     text comparison: one per record position whose bytes differ (added
//     when it was empty or missing in OLD, removed when it is in NEW,
//     otherwise changed, with the old and new value of every field named),
//     one for a change in the record count;
//   - every record is read through a span of exactly its size (the fuzz
//     build checks every span index), so no field is read past its record.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "fuzz_support.hpp"
#include "show/show.hpp"
#include "support/show_expect.hpp"
#include "support/show_fixtures.hpp"

using namespace tarno;
using namespace tarno::fuzz;
using tarno::fixture::ShowJson;

namespace {

namespace fs = std::filesystem;

ShowJson Parsed(const std::string& text, std::string_view what) {
    try {
        return ShowJson::parse(text);
    } catch (const ShowJson::parse_error&) {
        Require(false, what, text);
    }
    return {};
}

// One file of a set-up: its bytes, or absent.
struct SetupFile {
    std::optional<Bytes> bytes;
    std::size_t recordSize = 0;
    int Trouble() const {  // the text view's code for it
        if (!bytes) return show::FileMissing;
        return bytes->size() % recordSize != 0 ? show::FileDamaged : show::Shown;
    }
};

struct Setup {
    fs::path dir;
    std::array<std::string, 2> names;
    std::array<SetupFile, 2> files;  // groups, areas
};

void CheckText(const fixture::ShowResult& shown, const Setup& setup, const std::vector<std::size_t>& kinds, bool all) {
    try {
        (void)ShowJson(shown.output).dump();
    } catch (const ShowJson::type_error&) {
        Require(false, "the text view is valid UTF-8", shown.output);
    }
    Require(std::none_of(shown.output.begin(), shown.output.end(),
                         [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F; }),
            "no control character in the text view", shown.output);
    const auto lines = fixture::SplitLines(shown.output);
    for (const std::size_t kind : kinds) {
        const SetupFile& file = setup.files[kind];
        if (!file.bytes) continue;
        const std::size_t records = file.bytes->size() / file.recordSize;
        std::size_t shownCount = 0;
        for (std::size_t i = 0; i < records; ++i) {
            const auto record = file.bytes->begin() + static_cast<std::ptrdiff_t>(i * file.recordSize);
            if (all || !std::all_of(record, record + static_cast<std::ptrdiff_t>(file.recordSize),
                                    [](std::uint8_t b) { return b == 0; })) {
                ++shownCount;
            }
        }
        std::string summary;
        if (kind == 0) {
            summary = std::to_string(shownCount) + (shownCount == 1 ? " group" : " groups") + " shown";
            if (shownCount != records) {
                summary += ", " + std::to_string(records - shownCount) +
                           (records - shownCount == 1 ? " empty record" : " empty records") + " left out";
            }
        } else if (all) {
            summary = std::to_string(shownCount) + (shownCount == 1 ? " record" : " records") + " shown";
        } else {
            summary = std::to_string(shownCount) + (shownCount == 1 ? " area" : " areas") + " shown, " +
                      std::to_string(records - shownCount) +
                      (records - shownCount == 1 ? " empty record" : " empty records") + " left out";
        }
        Require(std::find(lines.begin(), lines.end(), summary) != lines.end(), "the count of records shown", summary);
        if (kind == 1) {
            const auto heads = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.rfind("Area ", 0) == 0 && line.rfind("Area records", 0) != 0;
            });
            Require(static_cast<std::size_t>(heads) == shownCount, "one head line per area shown", shown.output);
        }
    }
}

void CheckJson(const fixture::ShowResult& shown, const Setup& setup, const std::vector<std::size_t>& kinds, bool all) {
    const ShowJson document = Parsed(shown.output, "the JSON document parses");
    Require(document.is_object(), "the document is an object", shown.output);
    std::size_t keys = 0;
    for (const std::size_t kind : kinds) {
        const char* key = kind == 0 ? "groups" : "areas";
        Require(document.contains(key), "the key of each file named", key);
        ++keys;
        const SetupFile& file = setup.files[kind];
        if (!file.bytes) {
            Require(document[key].empty(), "no records from a missing file");
            continue;
        }
        const ShowJson expected = kind == 0 ? fixture::ExpectedGroups(*file.bytes, all) : fixture::ExpectedAreas(*file.bytes, all);
        Require(document[key] == expected, "every record as its bytes say", key);
    }
    if (shown.exitCode != 0) {
        Require(document.contains("errors") && !document["errors"].empty(), "trouble is in \"errors\"", shown.output);
        ++keys;
    }
    Require(document.size() == keys, "no other key", shown.output);
}

// The record `index` of a file, or an empty one past its end.
Bytes RecordAt(const Bytes& file, std::size_t size, std::size_t index) {
    if ((index + 1) * size > file.size()) return Bytes(size, 0);
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(index * size),
                 file.begin() + static_cast<std::ptrdiff_t>((index + 1) * size));
}

bool AllZero(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The elements the comparison of one pair of whole files must have, checked
// one by one from `at` on; returns where the next file's elements start.
std::size_t CheckDiffElements(const ShowJson& elements, std::size_t at, std::size_t kind, const Bytes& oldFile,
                              const Bytes& newFile) {
    const std::size_t size = kind == 0 ? 100 : 300;
    const char* key = kind == 0 ? "groups" : "areas";
    const auto expect = kind == 0 ? fixture::ExpectedGroup : fixture::ExpectedArea;
    const std::size_t oldCount = oldFile.size() / size;
    const std::size_t newCount = newFile.size() / size;
    bool extraEmpty = true;
    for (std::size_t i = 0; i < std::max(oldCount, newCount); ++i) {
        const Bytes oldRecord = RecordAt(oldFile, size, i);
        const Bytes newRecord = RecordAt(newFile, size, i);
        if (i >= std::min(oldCount, newCount)) extraEmpty = extraEmpty && AllZero(oldRecord) && AllZero(newRecord);
        if (oldRecord == newRecord) continue;
        Require(at < elements.size(), "an element for every record that differs", std::to_string(i));
        const ShowJson& element = elements[at++];
        Require(element.value("file", "") == key && element.value("number", 0u) == i + 1,
                "the elements in record order", element.dump());
        const std::string change = element.value("change", "");
        if (AllZero(oldRecord)) {
            Require(change == "added" && element["new"] == expect(newRecord, i), "an added record", element.dump());
        } else if (AllZero(newRecord)) {
            Require(change == "removed" && element["old"] == expect(oldRecord, i), "a removed record", element.dump());
        } else {
            Require(change == "changed" && !element["fields"].empty(), "a changed record names its fields",
                    element.dump());
            ShowJson oldJson = expect(oldRecord, i);
            ShowJson newJson = expect(newRecord, i);
            if (kind == 1) {
                oldJson["stored_number"] = static_cast<std::int16_t>(fixture::Get16(oldRecord, 0));
                newJson["stored_number"] = static_cast<std::int16_t>(fixture::Get16(newRecord, 0));
            }
            for (const auto& [field, values] : element["fields"].items()) {
                if (field == "other_bytes") continue;
                Require(values["old"] == oldJson[field] && values["new"] == newJson[field],
                        "a changed field's values", element.dump());
            }
        }
    }
    if (oldCount != newCount) {
        Require(at < elements.size(), "an element for a change in the record count");
        const ShowJson& element = elements[at++];
        Require(element.value("change", "") == "records" && element["old"] == oldCount &&
                    element["new"] == newCount && element["extra_records_empty"] == extraEmpty,
                "the record counts", element.dump());
    }
    return at;
}

void CheckDiff(const fixture::ShowResult& text, const fixture::ShowResult& json, const Setup& oldSetup, const Setup& newSetup,
               const std::vector<std::size_t>& kinds) {
    Require(text.exitCode == json.exitCode, "the same exit code as text and JSON");
    const ShowJson elements = Parsed(json.output, "the JSON comparison parses");
    Require(elements.is_array(), "the comparison is an array", json.output);
    Require(elements.size() == fixture::SplitLines(text.output).size(), "one line per element", text.output);
    bool trouble = false;
    bool equal = true;
    for (const std::size_t kind : kinds) {
        const SetupFile& oldFile = oldSetup.files[kind];
        const SetupFile& newFile = newSetup.files[kind];
        trouble = trouble || oldFile.Trouble() != 0 || newFile.Trouble() != 0;
        equal = equal && oldFile.bytes == newFile.bytes;
    }
    if (trouble) {
        Require(text.exitCode == show::DiffFileTrouble, "trouble is exit 2", std::to_string(text.exitCode));
        return;
    }
    Require(text.exitCode == (equal ? show::Equal : show::Different), "0 equal, 1 different", std::to_string(text.exitCode));
    std::size_t at = 0;
    for (const std::size_t kind : kinds) {
        at = CheckDiffElements(elements, at, kind, *oldSetup.files[kind].bytes, *newSetup.files[kind].bytes);
    }
    Require(at == elements.size(), "no other element", json.output);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

Setup MakeSetup(const fs::path& dir, const std::array<std::string, 2>& names, const std::vector<Bytes>& parts,
                std::size_t first, unsigned absent) {
    Setup setup{dir, names, {}};
    fs::create_directories(dir);
    for (std::size_t kind = 0; kind < 2; ++kind) {
        setup.files[kind].recordSize = kind == 0 ? 100 : 300;
        if ((absent & (1u << (first + kind))) != 0) continue;
        setup.files[kind].bytes = parts[1 + first + kind];
        WriteFile(dir / names[kind], parts[1 + first + kind]);
    }
    return setup;
}

std::string PathOf(const Setup& setup, std::size_t kind) { return DosDirectory(setup.dir) + setup.names[kind]; }

}  // namespace

int tarno::fuzz::FuzzShow(const std::uint8_t* data, std::size_t size) {
    std::vector<Bytes> parts = SplitParts({data, size});
    if (parts.size() < 4) {
        parts.resize(3);
        parts.push_back(parts[1]);
        parts.push_back(parts[2]);
    }
    parts.resize(5);
    const Bytes& options = parts[0];
    const bool all = !options.empty() && (options[0] & 1) != 0;
    const bool byPath = !options.empty() && (options[0] & 2) != 0;
    const bool lowerCase = !options.empty() && (options[0] & 4) != 0;
    const unsigned absent = options.size() > 1 ? options[1] : 0;

    EmptyScratchFolder();
    std::array<std::string, 2> names{"MGROUPS.PB", "MSGAREAS.PB"};
    if (byPath) names = {"MGroups.Bak", "MSGAREAS.BAK"};
    if (lowerCase) names = {Lower(names[0]), Lower(names[1])};
    const Setup oldSetup = MakeSetup(ScratchFolder().Pb() / "old", names, parts, 0, absent);
    const Setup newSetup = MakeSetup(ScratchFolder().Pb() / "new", names, parts, 2, absent);

    // The set-up as a directory, or each file by its path.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> oldTargets;
    std::vector<std::string> newTargets;
    if (byPath) {
        for (std::size_t kind = 0; kind < 2; ++kind) {
            oldTargets.push_back({PathOf(oldSetup, kind), {kind}});
            newTargets.push_back(PathOf(newSetup, kind));
        }
    } else {
        oldTargets.push_back({DosDirectory(oldSetup.dir), {0, 1}});
        newTargets.push_back(DosDirectory(newSetup.dir));
    }
    const std::vector<std::string> allOption = all ? std::vector<std::string>{"--all"} : std::vector<std::string>{};
    for (std::size_t t = 0; t < oldTargets.size(); ++t) {
        const auto& [path, kinds] = oldTargets[t];
        int expectedCode = show::Shown;
        for (const std::size_t kind : kinds) {
            if (expectedCode == show::Shown) expectedCode = oldSetup.files[kind].Trouble();
        }
        std::vector<std::string> arguments = allOption;
        arguments.push_back(path);
        const fixture::ShowResult text = fixture::ShowInProcess(arguments);
        Require(text.exitCode == expectedCode, "the text view's exit code", std::to_string(text.exitCode) + "\n" + text.output);
        CheckText(text, oldSetup, kinds, all);
        arguments.insert(arguments.begin(), "--json");
        const fixture::ShowResult json = fixture::ShowInProcess(arguments);
        Require(json.exitCode == expectedCode, "the JSON document's exit code", std::to_string(json.exitCode));
        CheckJson(json, oldSetup, kinds, all);

        const fixture::ShowResult diffText = fixture::ShowInProcess({"--diff", path, newTargets[t]});
        const fixture::ShowResult diffJson = fixture::ShowInProcess({"--json", "--diff", path, newTargets[t]});
        CheckDiff(diffText, diffJson, oldSetup, newSetup, kinds);
    }
    return 0;
}

TARNO_FUZZ_TARGET(FuzzShow)
