#include "run/outputs.hpp"

#include <vector>

#include "state/state.hpp"

namespace tarno {

ProBoardOutputs Outputs;

const std::array<std::string, 6> ProBoardReplacedNames{"MGROUPS.PB",  "MSGAREAS.PB",  std::string(BaseFileName),
                                                       "MGROUPS.BAK", "MSGAREAS.BAK", std::string(BaseBackupName)};
const std::array<std::string, 3> ProBoardBackupNames{"MGROUPS.BAK", "MSGAREAS.BAK", std::string(BaseBackupName)};

namespace {

// The backup of "MSGAREAS.PB" is "MSGAREAS.BAK": an 8.3 name, so that the
// board's DOS side sees it. The base's can't be another MSGAREAS.BAK.
std::string BackupName(std::string_view name) {
    if (name == BaseFileName) return std::string(BaseBackupName);
    return std::string(name.substr(0, name.rfind('.'))) + ".BAK";
}

// Everything but whether backups are asked for is the run's own.
void ForgetOutputs() {
    const bool backups = Outputs.MakeBackups;
    Outputs = ProBoardOutputs{};
    Outputs.MakeBackups = backups;
}

}  // namespace

host::StagedFile StageProBoardFile(std::string_view name, host::StageOptions options) {
    options.backupPlace = {PbDir, BackupName(name)};
    options.makeBackup = Outputs.MakeBackups;
    return host::BeginStaged(PbDir, name, std::move(options));
}

void PutOutputsInPlace() {
    std::vector<host::StagedFile*> order;
    if (Outputs.Groups) order.push_back(&*Outputs.Groups);
    if (Outputs.Areas) order.push_back(&*Outputs.Areas);
    if (Outputs.Base) order.push_back(&*Outputs.Base);
    host::PutInPlace(order);
    ForgetOutputs();
}

void DiscardOutputs() noexcept { ForgetOutputs(); }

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
std::string_view Holding(std::string_view name) {
    if (name == BaseFileName) return "base";
    return name == "MGROUPS.PB" ? "groups" : "areas";
}

}  // namespace

std::string UndoFailureLine(const host::UndoFailure& failure) {
    if (!failure.newInPlace) return failure.name + " could not be put back as it was: " + failure.cause.Described();
    std::string line = failure.name + " could not be put back: it holds the new " + std::string(Holding(failure.name));
    for (std::size_t i = 0; i < failure.othersAsBefore.size(); ++i) {
        const std::string& other = failure.othersAsBefore[i];
        line += (i == 0 ? " while " : " and ") + other + " holds the old " + std::string(Holding(other));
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
