/*
 * Checks the folders the run was given and explains on standard error what is wrong with them.
 * CutGe remembers what it cut off, and the first complaint about GE, from CheckFolder or
 * TellIfNotFound, tells that cut before its own line. A cut that causes no trouble is never
 * mentioned.
 */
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

bool IsFolder(std::string_view dosDirectory) {
    // An empty text stands for the current folder and is accepted without asking the host.
    return dosDirectory.empty() ||
           host::KindOfPath(WithoutEndSeparator(std::string(dosDirectory))) == host::PathKind::Directory;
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
    // The folder is added only where it differs from the value by more than an end separator, so
    // the line does not say the same path twice.
    if (folder != WithoutEndSeparator(std::string(value))) line += " (the folder " + folder + ")";
    const bool missing = host::KindOfPath(WithoutEndSeparator(std::string(dosDirectory))) == host::PathKind::Missing;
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
