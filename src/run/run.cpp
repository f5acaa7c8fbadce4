#include "run/run.hpp"

#include <array>
#include <new>

#include "host/console_output.hpp"
#include "host/directory_claim.hpp"
#include "host/dos_errors.hpp"
#include "host/files.hpp"
#include "host/staged_file.hpp"
#include "host/temporary_file.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/dry_run.hpp"
#include "run/folders.hpp"
#include "run/options.hpp"
#include "run/outputs.hpp"
#include "run/phases.hpp"
#include "state/state.hpp"

namespace tarno {

std::string_view CurrentProcedure = "Run";

namespace {

constexpr std::size_t BannerTextColumns = 70;
constexpr std::size_t BannerTagColumns = 9;
constexpr char FullBlock = '\xDB';
constexpr char Bullet = '\xF9';

// The title of line 1; the notice and tag of line 2 say what the tool does.
constexpr std::string_view BannerTitle = "GEcho 1.10 -> ProBoard 2.0x \xF9 Conversion util";
constexpr std::string_view BannerNotice = "tarno: GEcho echomail areas into ProBoard message groups and areas";
constexpr std::string_view BannerTag = " GE > PB ";
static_assert(BannerTitle.size() <= BannerTextColumns && BannerNotice.size() <= BannerTextColumns);
static_assert(BannerTag.size() == BannerTagColumns);
static_assert(BannerTitle[28] == Bullet);

std::string Padded(std::string_view text, std::size_t columns) {
    std::string padded(text);
    padded.resize(columns, ' ');
    return padded;
}

void ShowBanner() {
    const std::string blocks(BannerTagColumns, FullBlock);
    SetForeground(Yellow);
    WriteText(Padded(BannerTitle, BannerTextColumns));
    SetForeground(Red);
    WriteText(blocks);
    EndLine();

    SetForeground(LightCyan);
    WriteText(Padded(BannerNotice, BannerTextColumns));
    SetBackground(LightGray);
    SetForeground(DarkGray);
    WriteText(BannerTag);
    EndLine();

    SetBackground(Black);
    SetForeground(Blue);
    WriteText(std::string(BannerTextColumns, ' '));
    WriteText(blocks);
    EndLine();
    SetForeground(LightGray);
}

std::string RuntimeErrorLine(int code) {
    std::array<char, 4> digits{};
    const int shown = code % 1000;
    digits[0] = static_cast<char>('0' + shown / 100);
    digits[1] = static_cast<char>('0' + (shown / 10) % 10);
    digits[2] = static_cast<char>('0' + shown % 10);
    return "Runtime error " + std::string(digits.data(), 3) + " at " + std::string(CurrentProcedure) + ".";
}

// What standard error says of a variable the run needs and lacks: that it
// is missing (or empty), and what it must hold.
std::string NotSet(std::string_view variable, const std::optional<std::string>& value, std::string_view holds) {
    return std::string(variable) + (value ? " is empty" : " is not set") + ": set it to " + std::string(holds);
}

void ClearAreaFile() {
    Say("Erasing MSGAREAS.PB");
    // The emptying is staged like the rest (WriteAreas writes the file from
    // nothing); a file that can't be opened, or a directory where none can
    // be created, is a checked stop here.
    Outputs.Areas = StageProBoardFile("MSGAREAS.PB", {});
    Outputs.AreasCleared = true;
}

// One run at a time in a ProBoard directory (host/directory_claim.hpp): a
// killed run never blocks the next one for long, and once the claim is held
// the temporary files of killed runs are removed.
void ClaimProBoardDirectory() {
    const auto kind =
        host::CurrentStagingMode() == host::StagingMode::InMemory ? host::ClaimKind::Look : host::ClaimKind::Hold;
    const std::string directory = host::HostPath(PbDir, "");
    const auto claim = host::ClaimDirectory(directory, "CONFIG.PRO", ProBoardReplacedNames, kind, ProBoardBackupNames);
    if (claim == host::DirectoryClaim::InUse) {
        Fail("Another run of tarno is working in this ProBoard directory; nothing was changed", FatalError,
             host::LastClaimRefusal().Described());
    }
    // A lock the host failed to take (not one the file system lacks) would
    // let a second run in unseen.
    if (claim == host::DirectoryClaim::Failed) {
        Fail("The ProBoard directory could not be locked; nothing was changed", FatalError,
             host::LastClaimFailure().Described());
    }
}

template <typename Phase>
void RunPhase(std::string_view name, Phase phase) {
    CurrentProcedure = name;
    phase();
    CurrentProcedure = "Run";
}

// The conversion; returns the exit code of a run that gets to "Done".
int Convert(const RunOptions& options, const EnvironmentLookup& environment) {
    ClearScreen();
    ShowBanner();

    for (const std::string& warning : options.ignoredArguments) Warn(warning);

    const auto pb = environment("PB");
    if (!pb || pb->empty()) {
        Fail("The ProBoard environment variable is not set, please correct this.", FatalError,
             NotSet("PB", pb, "the folder of ProBoard's files"));
    }
    const auto ge = environment("GE");
    if (!ge || ge->empty()) {
        Fail("The GEcho environment variable is not set, please correct this.", FatalError,
             NotSet("GE", ge, "the folder of GEcho's files"));
    }
    PbDir = host::DosDirectory(*pb);
    GeDir = host::DosDirectory(CutGe(*ge));
    CheckFolder("PB", *pb, PbDir);
    CheckFolder("GE", *ge, GeDir);

    bool changes = false;
    try {
        ClaimProBoardDirectory();
        Outputs.MakeBackups = options.backup;
        if (options.firstArgument == "clear") ClearAreaFile();

        RunPhase("ReadSetup", ReadSetup);
        RunPhase("ReadControlFile", ReadControlFile);
        RunPhase("WriteGroups", WriteGroups);
        RunPhase("ReadAreas", ReadAreas);
        RunPhase("MatchAddresses", MatchAddresses);
        RunPhase("WriteAreas", WriteAreas);

        // The last moment an interruption can still leave every file as it was.
        CheckInterrupt();
        if (options.DryRun()) {
            SetInterruptible(false);
            changes = ReportDryRun();
        } else {
            PutOutputsInPlace();
            SetInterruptible(false);
        }
    } catch (const host::ReplaceRefused& refused) {
        CurrentProcedure = "Run";
        Fail(RefusalMessage(refused), FatalError, refused.cause.Described());
    }
    Say("Done");
    return options.check && changes ? ChangesPending : Success;
}

}  // namespace

void Fail(std::string_view message, int code) {
    Say(message);
    Finish(code);
}

void Fail(std::string_view message, int code, std::string_view cause) {
    Say(message);
    if (!cause.empty()) Tell(cause);
    Finish(code);
}

void FailUnableToOpen(std::string_view message, std::string_view fileName, std::string_view dosDirectory,
                      std::string_view variable) {
    Say(message);
    if (!TellIfNotFound(fileName, dosDirectory, variable)) Tell(host::LastOpenFailure().Described());
    Finish(FatalError);
}

void Finish(int code) { throw RunEnd{code, false}; }

void CheckedStop(int code, std::string cause) { throw RunEnd{code, true, std::move(cause)}; }

int Run(const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
    ResetState();
    DiscardOutputs();
    host::TakeUndoFailures();
    Outputs.MakeBackups = false;
    host::ReleaseDirectories();
    ResetConsoleColours();
    SetInterruptible(true);
    CurrentProcedure = "Run";

    const RunOptions options = ParseOptions(arguments);
    HoldWarnings(options.DryRun());
    host::SetStagingMode(options.DryRun() ? host::StagingMode::InMemory : host::StagingMode::TemporaryFile);
    host::RestartTemporaryNames();

    RunEnd end{Success, false};
    try {
        // Help, the version and a wrong option are answered before anything
        // else: no banner, no file read or written.
        if (options.unknownOption) {
            ShowUnknownOption(*options.unknownOption);
            Finish(FatalError);
        } else if (options.help) {
            ShowHelp();
        } else if (options.version) {
            ShowVersion();
        } else {
            end.code = Convert(options, environment);
        }
    } catch (const RunEnd& stop) {
        end = stop;
    } catch (const host::IoError& failure) {
        end = RunEnd{failure.dosCode, true, failure.cause.Described()};
    } catch (const std::bad_alloc&) {
        end = RunEnd{HeapExhausted, true, "out of memory: the host refused the memory the run needs"};
    }
    DiscardOutputs();
    host::ReleaseDirectories();
    host::SetStagingMode(host::StagingMode::TemporaryFile);
    host::ConsoleFlush();
    if (end.checkedStop) {
        host::WriteStandardOutputLine(RuntimeErrorLine(end.code));
        if (!end.cause.empty()) Tell(end.cause);
    }
    if (!end.note.empty()) Tell(end.note);
    for (const host::UndoFailure& failure : host::TakeUndoFailures()) Tell(UndoFailureLine(failure));
    CurrentProcedure = "Run";
    return end.code;
}

}  // namespace tarno
