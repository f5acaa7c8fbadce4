#include "run/outputs.hpp"

#include <vector>

#include "state/state.hpp"

namespace tarno {

ProBoardOutputs Outputs;

const std::array<std::string, 4> ProBoardReplacedNames{"MGROUPS.PB", "MSGAREAS.PB", "MGROUPS.BAK", "MSGAREAS.BAK"};
const std::array<std::string, 2> ProBoardBackupNames{"MGROUPS.BAK", "MSGAREAS.BAK"};

namespace {

// The backup of "MSGAREAS.PB" is "MSGAREAS.BAK": an 8.3 name, so that the
// board's DOS side sees it.
std::string BackupName(std::string_view name) {
    return std::string(name.substr(0, name.rfind('.'))) + ".BAK";
}

}  // namespace

host::StagedFile StageProBoardFile(std::string_view name, host::StageOptions options) {
    options.backupPlace = {PbDir, BackupName(name)};
    options.makeBackup = Outputs.MakeBackups;
    if (Outputs.KeepAreasAsMet && name == "MSGAREAS.PB") options.keepPreviousContents = true;
    return host::BeginStaged(PbDir, name, std::move(options));
}

void PutOutputsInPlace() {
    std::vector<host::StagedFile*> order;
    if (Outputs.Groups) order.push_back(&*Outputs.Groups);
    if (Outputs.Areas) order.push_back(&*Outputs.Areas);
    host::PutInPlace(order);
    const bool backups = Outputs.MakeBackups;
    Outputs = ProBoardOutputs{};
    Outputs.MakeBackups = backups;
}

void DiscardOutputs() noexcept {
    const bool backups = Outputs.MakeBackups;
    Outputs = ProBoardOutputs{};
    Outputs.MakeBackups = backups;
}

std::string RefusalMessage(const host::ReplaceRefused& refused) {
    switch (refused.reason) {
        case host::ReplaceRefused::OtherHardLinks:
            return refused.name + " has other hard links; replacing it would split them";
        case host::ReplaceRefused::ChangedMeanwhile:
            return refused.name + " was changed by another program during the run; nothing was written";
        case host::ReplaceRefused::LockFailed:
            return "The folder of " + refused.name + " could not be locked; nothing was changed";
        case host::ReplaceRefused::DirectoryInUse:
            break;
    }
    return "Another run of tarno is working on " + refused.name + "; nothing was changed";
}

namespace {

// What a ProBoard file holds, in a sysop's words.
std::string_view Holding(std::string_view name) { return name == "MGROUPS.PB" ? "groups" : "areas"; }

}  // namespace

std::string UndoFailureLine(const host::UndoFailure& failure) {
    if (!failure.newInPlace) return failure.name + " could not be put back as it was: " + failure.cause.Described();
    std::string line = failure.name + " could not be put back: it holds the new " + std::string(Holding(failure.name));
    for (const std::string& other : failure.othersAsBefore) {
        line += " while " + other + " holds the old " + std::string(Holding(other));
    }
    if (!failure.existedBefore) {
        line += "; there was no " + failure.name + " before";
    } else if (!failure.oldBytesAt.empty()) {
        line += "; the old " + failure.name + " is kept as " + failure.oldBytesAt;
    } else {
        line += "; the old " + failure.name + " could not be kept on the disk";
    }
    return line + " (" + failure.cause.Described() + ")";
}

}  // namespace tarno
