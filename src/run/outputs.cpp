/*
 * Stages the files a run writes in the ProBoard directory, hands them over to be replaced as one
 * transaction, and words what is said when that fails. Outputs is the state all of it shares: the
 * staged files are collected there, PutOutputsInPlace takes those that are present, and it resets
 * the whole once they are in place. MakeBackups and KeepAreasAsMet are read at the moment a file
 * is staged, so they have to be set before that.
 */
#include "run/outputs.hpp"

#include <algorithm>
#include <vector>

#include "run/diagnostics.hpp"

#include "state/state.hpp"

namespace tarno {

// ForgetOutputs assigns it anew as a whole, so no pointer to a staged file in it may be kept
// beyond PutOutputsInPlace or DiscardOutputs.
ProBoardOutputs Outputs;

const std::array<std::string, 6> ProBoardReplacedNames{"MGROUPS.PB",  "MSGAREAS.PB",  std::string(BaseFileName),
                                                       "MGROUPS.BAK", "MSGAREAS.BAK", std::string(BaseBackupName)};

// The backup of "MSGAREAS.PB" is "MSGAREAS.BAK": an 8.3 name, so that the
// board's DOS side sees it. The base's can't be another MSGAREAS.BAK.
std::string BackupName(std::string_view name) {
    if (name == BaseFileName) return std::string(BaseBackupName);
    // Cuts at the last dot; a name without one is kept whole and gets ".BAK" added.
    return std::string(name.substr(0, name.rfind('.'))) + ".BAK";
}

namespace {

// Everything but whether backups are asked for is the run's own.
void ForgetOutputs() {
    // The other flags, KeepEdits and KeepAreasAsMet among them, fall back to false, so a further
    // run has to set them again.
    const bool backups = Outputs.MakeBackups;
    // This assignment destroys the staged files held, and DiscardOutputs relies on it alone to
    // remove them.
    Outputs = ProBoardOutputs{};
    Outputs.MakeBackups = backups;
}

}  // namespace

host::StagedFile StageProBoardFile(std::string_view name, host::StageOptions options) {
    // The three backup settings overwrite what the caller gave; its other options, such as
    // backupAsRead from a restore, pass through.
    options.backupDirectory = PbDir;
    options.backupName = BackupName(name);
    options.makeBackup = Outputs.MakeBackups;
    // Only ever switches this on: a restore asks for the previous contents of each file itself,
    // and must keep them.
    if (Outputs.KeepAreasAsMet && name == "MSGAREAS.PB") options.keepPreviousContents = true;
    return host::BeginStaged(PbDir, name, options);
}

namespace {

// What a ProBoard file holds, in a sysop's words.
std::string_view Holding(std::string_view name) {
    // Any other name reads as "areas", so only the three files a run writes make sense here.
    if (name == BaseFileName) return "base";
    return name == "MGROUPS.PB" ? "groups" : "areas";
}

// The line on standard error for a file that could not be put back after a
// failure: for MGROUPS.PB, MSGAREAS.PB or MSGAREAS.TNB, which files disagree
// and where the old bytes are; `changed` are the files the run replaced.
std::string LeftBehindLine(const host::LeftBehind& left, const std::vector<host::LeftBehind>& all,
                           const std::vector<std::string>& changed) {
    // A name outside `changed` gets the plain sentence, since Holding has no words for it.
    const bool runFile = std::find(changed.begin(), changed.end(), left.name) != changed.end();
    if (!runFile || left.othersInPlace) {
        std::string line = left.name + " could not be put back as it was: " + left.cause.Described();
        if (!left.keptAt.empty()) line += "; the old " + left.name + " is kept as " + left.keptAt;
        return line;
    }
    std::string line = left.name + " could not be put back: it holds the new " + std::string(Holding(left.name));
    bool first = true;
    for (const std::string& other : changed) {
        // A file that was itself left behind does not hold its old bytes, so it is not listed.
        // With both .PB files changed and only the first left behind, the line says that
        // MGROUPS.PB holds the new groups while MSGAREAS.PB holds the old areas.
        const bool otherLeft = std::any_of(all.begin(), all.end(), [&](const auto& l) { return l.name == other; });
        if (other == left.name || otherLeft) continue;
        line += (first ? " while " : " and ") + other + " holds the old " + std::string(Holding(other));
        first = false;
    }
    if (left.keptAt.empty()) {
        line += "; there was no " + left.name + " before";
    } else {
        line += "; the old " + left.name + " is kept as " + left.keptAt;
    }
    return line + " (" + left.cause.Described() + "); the next run of tarno finishes the change";
}

}  // namespace

void PutOutputsInPlace() {
    std::vector<host::StagedFile*> order;
    std::vector<std::string> changed;
    for (std::optional<host::StagedFile>* file : {&Outputs.Groups, &Outputs.Areas, &Outputs.Base}) {
        if (!*file) continue;
        // These pointers go into Outputs, which is why it may be reset only after PutInPlace has
        // returned.
        order.push_back(&**file);
        // An unchanged file is handed over as well, but stays out of `changed`, so no line calls
        // its contents old or new.
        if (!(*file)->unchanged) changed.emplace_back((*file)->name);
    }
    std::vector<host::LeftBehind> left;
    std::vector<host::HostCause> leftovers;
    // Run only once PutInPlace has failed, when `left` holds what it could not put back.
    const auto notes = [&] {
        std::vector<std::string> lines;
        lines.reserve(left.size());
        for (const host::LeftBehind& l : left) lines.push_back(LeftBehindLine(l, left, changed));
        return lines;
    };
    try {
        leftovers = host::PutInPlace(order, host::HostPath(PbDir, ""), left);
    } catch (const host::ReplaceRefused& refused) {
        Fail(RefusalMessage(refused), FatalError, refused.cause.Described(), notes());
    } catch (const host::IoError& failure) {
        // Keeps the DOS error number as the exit code, where a refusal ends with FatalError.
        throw RunEnd{failure.dosCode, true, failure.cause.Described(), notes()};
    }
    for (const host::HostCause& leftover : leftovers) {
        // The path is left empty because the sentence already begins with it.
        const host::HostCause why{"", leftover.operation, leftover.reason};
        Tell(leftover.path + " could not be removed (" + why.Described() +
             "); it held an old file, and the next run of tarno removes it (TARNO.JNL, left beside it, names it)");
    }
    ForgetOutputs();
}

// A failure thrown out of PutOutputsInPlace skips the reset at its end; this does it then.
void DiscardOutputs() noexcept { ForgetOutputs(); }

std::string RefusalMessage(const host::ReplaceRefused& refused) {
    switch (refused.reason) {
        case host::ReplaceRefused::OtherHardLinks:
            return refused.name + " has other hard links; replacing it would split them";
        case host::ReplaceRefused::ChangedMeanwhile:
            return refused.name + " was changed by another program during the run; nothing was written";
        case host::ReplaceRefused::LockFailed:
            return "The folder of " + refused.name + " could not be locked; nothing was changed";
        case host::ReplaceRefused::OpenForWriting:
            return refused.name + " is open for writing in another program; nothing was changed";
        case host::ReplaceRefused::InUse: return refused.name + " is in use by another program; nothing was changed";
        case host::ReplaceRefused::DirectoryInUse:
            break;
    }
    // DirectoryInUse alone comes here; without a name the refusal is about the directory as a
    // whole.
    if (refused.name.empty()) return "Another run of tarno is working in this ProBoard directory; nothing was changed";
    return "Another run of tarno is working on " + refused.name + "; nothing was changed";
}

}  // namespace tarno
