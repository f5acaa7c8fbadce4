#include "run/run.hpp"

#include <array>
#include <new>
#include <stdexcept>

#include "host/console_output.hpp"
#include "host/directory_claim.hpp"
#include "host/dos_errors.hpp"
#include "host/files.hpp"
#include "host/interrupt.hpp"
#include "host/staged_file.hpp"
#include "host/temporary_file.hpp"
#include "run/console.hpp"
#include "run/diagnostics.hpp"
#include "run/dry_run.hpp"
#include "run/exclusions.hpp"
#include "run/folders.hpp"
#include "run/log.hpp"
#include "run/options.hpp"
#include "run/outputs.hpp"
#include "run/phases.hpp"
#include "run/refusals.hpp"
#include "run/restore.hpp"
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
// what a killed run left is finished or removed.
void ClaimProBoardDirectory() {
    const std::string directory = host::HostPath(PbDir, "");
    const host::Claim claim = host::ClaimDirectory(directory, "CONFIG.PRO", ProBoardReplacedNames);
    if (claim.outcome == host::Claim::InUse) {
        Fail("Another run of tarno is working in this ProBoard directory; nothing was changed", FatalError,
             claim.cause.Described());
    }
    // A lock the host failed to take (not one the file system lacks) would
    // let a second run in unseen.
    if (claim.outcome == host::Claim::Failed) {
        Fail("The ProBoard directory could not be locked; nothing was changed", FatalError, claim.cause.Described());
    }
    for (const std::string& line : claim.finished) Tell(line);
    if (claim.journalWaits) {
        Warn(
            "a run of tarno was killed while it put its files in place; the next real run finishes that first, "
            "and this report is of the files as they are now");
    }
}

// A run other than a plain conversion, as its line in the log names it.
std::string_view KindOfRun(const RunOptions& options) {
    if (options.restore) {
        return options.check ? "--check --restore" : options.dryRun ? "--dry-run --restore" : "--restore";
    }
    return options.check ? "--check" : options.dryRun ? "--dry-run" : "";
}

// What the run changed, for --log: set as it reaches each step of putting
// its files in place.
std::string changesOfTheRun;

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
    // A restore reads nothing of GEcho's.
    const auto ge = options.restore ? std::nullopt : environment("GE");
    if (!options.restore && (!ge || ge->empty())) {
        Fail("The GEcho environment variable is not set, please correct this.", FatalError,
             NotSet("GE", ge, "the folder of GEcho's files"));
    }
    PbDir = host::DosDirectory(*pb);
    if (ge) GeDir = host::DosDirectory(CutGe(*ge));
    CheckFolder("PB", *pb, PbDir);
    if (ge) CheckFolder("GE", *ge, GeDir);

    bool changes = false;
    try {
        ClaimProBoardDirectory();
        // A restore keeps the files it replaces, as the backups they swap
        // places with.
        Outputs.MakeBackups = options.backup || options.restore;
        Outputs.KeepEdits = options.keepEdits && !options.restore;
        Outputs.KeepAreasAsMet = options.maxChanges || options.log;
        if (options.restore) {
            Outputs.Restoring = true;
            RunPhase("RestoreBackups", RestoreBackups);
        } else {
            if (options.firstArgument == "clear") ClearAreaFile();
            RunPhase("ReadSetup", ReadSetup);
            RunPhase("ReadControlFile", ReadControlFile);
            RunPhase("WriteGroups", WriteGroups);
            RunPhase("ReadAreas", ReadAreas);
            RunPhase("MatchAddresses", MatchAddresses);
            RunPhase("WriteAreas", WriteAreas);
        }

        // The last moment an interruption can still leave every file as it was.
        CheckInterrupt();
        if (options.DryRun()) {
            SetInterruptible(false);
            changes = ReportDryRun(options.maxChanges);
            RefuseUnattended(options);
            if (options.log) changesOfTheRun = "a real run: " + StagedChanges();
        } else {
            RefuseUnattended(options);
            const std::string staged = options.log ? StagedChanges() : std::string();
            changesOfTheRun = "stopped while putting the files in place";
            // From here a Ctrl-C waits until the files are in place: stopping
            // between the two would mix the pair.
            SetInterruptible(false);
            PutOutputsInPlace();
            changesOfTheRun = staged;
            if (host::InterruptPending()) {
                host::ClearInterrupt();
                Tell(
                    "interrupted while the files were being put in place: tarno finished putting them in place "
                    "first, and the run is done");
            }
        }
    } catch (const host::ReplaceRefused& refused) {
        // What was put in place is put back before the refusal.
        changesOfTheRun = "nothing changed";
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

void Fail(std::string_view message, int code, std::string_view cause, const std::vector<std::string>& notes) {
    Say(message);
    if (!cause.empty()) Tell(cause);
    for (const std::string& note : notes) Tell(note);
    Finish(code);
}

void FailUnableToOpen(std::string_view message, std::string_view fileName, std::string_view dosDirectory,
                      std::string_view variable, std::string_view cause) {
    Say(message);
    if (!TellIfNotFound(fileName, dosDirectory, variable)) Tell(cause);
    Finish(FatalError);
}

void Finish(int code) { throw RunEnd{code, false}; }

void CheckedStop(int code, std::string cause) { throw RunEnd{code, true, std::move(cause)}; }

int Run(const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
    ResetState();
    DiscardOutputs();
    Outputs.MakeBackups = false;
    host::ReleaseDirectories();
    ResetConsoleColours();
    SetInterruptible(true);
    CurrentProcedure = "Run";

    const RunOptions options = ParseOptions(arguments);
    HoldWarnings(options.DryRun());
    host::StageInMemory(options.DryRun());
    host::StartTemporaryNames();
    SetExclusions(options.excludes);
    changesOfTheRun = "nothing changed";

    RunEnd end{Success, false};
    bool converting = false;
    try {
        // Help, the version and a wrong option are answered before anything
        // else: no banner, no file read or written, no log.
        if (options.unknownOption) {
            ShowUnknownOption(*options.unknownOption);
            Finish(FatalError);
        } else if (options.badValue) {
            ShowUsageError(*options.badValue);
            Finish(FatalError);
        } else if (options.help) {
            ShowHelp();
        } else if (options.version) {
            ShowVersion();
        } else {
            converting = true;
            end.code = Convert(options, environment);
        }
    } catch (const RunEnd& stop) {
        end = stop;
    } catch (const host::IoError& failure) {
        end = RunEnd{failure.dosCode, true, failure.cause.Described()};
    } catch (const std::bad_alloc&) {
        end = RunEnd{HeapExhausted, true, "out of memory: the host refused the memory the run needs"};
    } catch (const std::logic_error& fault) {
        // A plan that breaks its own rules is refused before it changes
        // anything.
        end = RunEnd{host::GeneralFailure, true, std::string("internal error: ") + fault.what()};
    }
    DiscardOutputs();
    const std::vector<host::HostCause> locksLeft = host::ReleaseDirectories();
    host::StageInMemory(false);
    host::ConsoleFlush();
    if (end.checkedStop) {
        host::WriteStandardOutputLine(RuntimeErrorLine(end.code));
        if (!end.cause.empty()) Tell(end.cause);
    }
    for (const std::string& note : end.notes) Tell(note);
    for (const host::HostCause& lock : locksLeft) {
        Tell(lock.Described() + "; the lock file is left, and the next run of tarno on this machine takes it over");
    }
    if (converting && options.log) {
        const bool succeeded = end.code == Success || (options.check && end.code == ChangesPending);
        const RunOutcome outcome{end.code, succeeded, end.checkedStop ? RuntimeErrorLine(end.code) : LastLineSaid(),
                                 KindOfRun(options), changesOfTheRun};
        AppendToLog(*options.log, outcome, DiagnosticsOfTheRun());
    }
    CurrentProcedure = "Run";
    return end.code;
}

}  // namespace tarno
