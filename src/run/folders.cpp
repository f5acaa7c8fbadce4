#include "run/folders.hpp"

#include <optional>
#include <string>

#include "host/files.hpp"
#include "host/text.hpp"
#include "run/diagnostics.hpp"

namespace tarno {

namespace {

// The value of GE up to its first space, and the rest, until told.
struct GeCutOff {
    std::string kept;
    std::string leftOut;
};
// Set by CutGe and emptied by TellGeCut, so one cut is told at most once.
std::optional<GeCutOff> untoldGeCut;

void TellGeCut() {
    if (!untoldGeCut) return;
    Tell("GE is read up to its first space: \"" + untoldGeCut->kept + "\" (the rest, \"" + untoldGeCut->leftOut +
         "\", is left out)");
    untoldGeCut.reset();
}

// A directory text without the separator at its end, unless that is all of
// it or it follows a drive ("/", "C:\").
std::string WithoutEndSeparator(std::string text) {
    // "/bbs/pb/" loses its last character, while "C:\" stays whole because the character before
    // the separator is a colon; without it the text would no longer name the root of the drive.
    while (text.size() > 1 && host::EndsInSeparator(text) && text[text.size() - 2] != ':' &&
           !host::IsDosSeparator(text[text.size() - 2])) {
        text.pop_back();
    }
    return text;
}

// The folder a directory text names, as the host spells it ("/bbs/pb").
std::string HostFolder(std::string_view dosDirectory) { return WithoutEndSeparator(host::HostPath(dosDirectory, "")); }

// Whether the folder of a directory text that ends in spaces is only the one
// without them, as Windows takes such a path: there its files are looked for
// in a folder of the name with the spaces, which is not there. Elsewhere the
// two are folders of their own, or the one with the spaces is none.
bool OnlyWithoutEndSpaces(const std::string& folder) {
    const std::size_t end = folder.find_last_not_of(' ');
    if (end == std::string::npos || end + 1 == folder.size()) return false;
    try {
        const auto asGiven = host::InspectPath(host::HostPath(folder, ""));
        const auto trimmed = host::InspectPath(host::HostPath(folder.substr(0, end + 1), ""));
        return asGiven && trimmed && asGiven->SameFile(*trimmed);
    } catch (const host::IoError&) {
        return false;
    }
}

bool IsFolder(std::string_view dosDirectory) {
    if (dosDirectory.empty()) return true;
    const std::string folder = WithoutEndSeparator(std::string(dosDirectory));
    return host::KindOfPath(folder) == host::PathKind::Directory && !OnlyWithoutEndSpaces(folder);
}

}  // namespace

std::string_view CutGe(std::string_view value) {
    const std::size_t space = value.find(' ');
    // Forgets the cut of an earlier call, so that a value without a space leaves nothing to tell.
    untoldGeCut.reset();
    if (space == std::string_view::npos) return value;
    // The rest keeps its leading space: "C:\GE old" gives "C:\GE" and " old".
    untoldGeCut = GeCutOff{std::string(value.substr(0, space)), std::string(value.substr(space))};
    return value.substr(0, space);
}

void CheckFolder(std::string_view variable, std::string_view value, std::string_view dosDirectory) {
    if (IsFolder(dosDirectory)) return;
    if (variable == "GE") TellGeCut();
    const std::string folder = HostFolder(dosDirectory);
    std::string line = std::string(variable) + " is \"" + std::string(value) + "\"";
    if (folder != WithoutEndSeparator(std::string(value))) line += " (the folder " + folder + ")";
    const std::string folderText = WithoutEndSeparator(std::string(dosDirectory));
    const bool missing = host::KindOfPath(folderText) == host::PathKind::Missing || OnlyWithoutEndSpaces(folderText);
    line += missing ? ": no such folder" : ": not a folder";
    if (!value.empty() && value.back() == ' ') line += " (note the space at its end)";
    Tell(line);
}

bool TellIfNotFound(std::string_view fileName, std::string_view dosDirectory, std::string_view variable) {
    if (!IsFolder(dosDirectory)) return true;
    if (host::FindExisting(dosDirectory, fileName)) return false;
    if (variable == "GE") TellGeCut();
    std::string name(fileName);
    for (char& c : name) c = host::AsciiUpper(c);
    if (variable.empty()) {
        Tell(name + " not found in the current folder");
    } else {
        Tell(name + " not found in " + HostFolder(dosDirectory) + " (from " + std::string(variable) + ")");
    }
    return true;
}

}  // namespace tarno
