// tarno-show: the groups and areas as a sysop reads them, every record field
// taken from its offset, and a clear error with its own exit code for every
// kind of bad input. The records here are built from literal offsets.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <filesystem>

#include "host/console_output.hpp"
#include "show/show.hpp"
#include "support/fixtures.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

struct ShowResult {
    int exitCode = -1;
    std::string output;
    std::vector<std::string> Lines() const {
        return SplitLines(output);
    }
    bool Has(const std::string& line) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

ShowResult ShowInProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env) {
    host::ConsoleToMemory(host::ConsoleMode::Plain);
    ShowResult result;
    result.exitCode = show::Show(arguments, [&](std::string_view name) -> std::optional<std::string> {
        const auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    result.output = host::TakeConsoleMemory();
    return result;
}

// MGROUPS.PB record: name at 0 (80 bytes), level at 80, flags at 82.
Bytes GroupRecord(std::string_view name, std::uint16_t level, std::uint32_t flags) {
    Bytes r(100, 0);
    PutText(r, 0, name);
    Put16(r, 80, level);
    Put32(r, 82, flags);
    return r;
}

struct AreaFields {
    std::uint16_t number = 0;
    std::string name, path, origin, groupText, tag;
    std::uint8_t mode = 0, type = 0, baseKind = 0, group = 0;
    std::array<std::uint16_t, 3> levels{};
    std::array<std::uint32_t, 3> flags{};
    std::uint16_t address = 0;
};

// MSGAREAS.PB record, from the literal offsets of its fields.
Bytes AreaRecord(const AreaFields& f) {
    Bytes r(300, 0);
    Put16(r, 0, f.number);
    PutText(r, 2, f.name);
    r[33] = f.mode;
    r[34] = f.type;
    r[35] = f.baseKind;
    PutText(r, 36, f.path);
    for (std::size_t i = 0; i < 3; ++i) {
        Put16(r, 117 + 6 * i, f.levels[i]);
        Put32(r, 119 + 6 * i, f.flags[i]);
    }
    PutText(r, 135, f.origin);
    Put16(r, 197, f.address);
    PutText(r, 205, f.groupText);
    PutText(r, 243, f.tag);
    r[277] = f.group;
    return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Records(std::size_t count, std::size_t size) { return Bytes(count * size, 0); }

void PutRecord(Bytes& file, std::size_t index, const Bytes& record) {
    std::copy(record.begin(), record.end(), file.begin() + static_cast<long>(index * record.size()));
}

constexpr std::uint32_t FlagA = 1u << 31, FlagB = 1u << 30, FlagX = 1u << 8, FlagZ = 1u << 6, Flag1 = 1u << 5,
                        Flag6 = 1u;

TEST(Show, GroupsAndAreasAsTheSysopReadsThem) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB",
                  Concat({GroupRecord("National areas", 10, 0), GroupRecord("Local", 5, FlagA | FlagZ | Flag1 | Flag6)}));
    Bytes areas = Records(200, 300);
    PutRecord(areas, 4, AreaRecord({.number = 5, .name = "National general chat", .origin = "Own origin A",
                                    .groupText = "Echo areas", .tag = "NAT.GENERAL", .mode = 0, .type = 2,
                                    .baseKind = 0, .group = 1, .levels = {10, 10, 100}, .flags = {0, FlagX, 0},
                                    .address = 0}));
    PutRecord(areas, 199, AreaRecord({.number = 200, .name = "LOCAL.SYSOP", .path = "C:\\MSGS\\SYSOP",
                                      .origin = "The Standard BBS", .tag = "LOCAL.SYSOP", .mode = 1, .type = 3,
                                      .baseKind = 2, .group = 2, .levels = {5, 10, 65535},
                                      .flags = {FlagA | FlagB, Flag1, FlagZ | Flag6}, .address = 255}));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);

    const ShowResult result = ShowInProcess({}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    const std::string pb = (scratch.Pb() / "").string();  // the host path, with its separator
    const std::vector<std::string> expected{
        "MGROUPS.PB: " + pb + "MGROUPS.PB, 2 records",
        "Group  Level  Flags     Name",
        "    1     10  -         National areas",
        "    2      5  AZ16      Local",
        "2 groups shown",
        "",
        "MSGAREAS.PB: " + pb + "MSGAREAS.PB, 200 records",
        "Area 5: National general chat",
        "  tag NAT.GENERAL, group 1 (National areas), mode O, type 2, base kind 0",
        "  path (none)",
        "  levels and flags: read 10 -, write 10 X, sysop 100 -",
        "  origin Own origin A",
        "  address number 0, group text Echo areas",
        "Area 200: LOCAL.SYSOP",
        "  tag LOCAL.SYSOP, group 2 (Local), mode R, type 3, base kind 2",
        "  path C:\\MSGS\\SYSOP",
        "  levels and flags: read 5 AB, write 10 1, sysop 65535 Z6",
        "  origin The Standard BBS",
        "  address number 255 (none), group text (none)",
        "2 areas shown, 198 empty records left out",
    };
    EXPECT_EQ(result.Lines(), expected);
}

TEST(Show, OddValuesAreShownForWhatTheyAre) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("", 0, 0));
    Bytes areas = Concat({AreaRecord({.number = 7, .name = "", .tag = "", .mode = 9, .group = 0}),
                          AreaRecord({.number = 2, .name = "Misplaced", .group = 3})});
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    const ShowResult result = ShowInProcess({}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.Has("0 groups shown, 1 empty record left out")) << result.output;
    EXPECT_TRUE(result.Has("Area 1: (none)   [its area number field says 7]")) << result.output;
    EXPECT_TRUE(result.Has("  tag (none), group 0 (no group), mode 9 (no mode letter), type 0, base kind 0"));
    EXPECT_TRUE(result.Has("Area 2: Misplaced"));
    EXPECT_TRUE(result.Has("  tag (none), group 3 (not in MGROUPS.PB), mode O, type 0, base kind 0"));
}

TEST(Show, AllShowsTheEmptyRecordsToo) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", Concat({GroupRecord("One", 1, 0), Records(1, 100)}));
    Bytes areas = Records(3, 300);
    PutRecord(areas, 0, AreaRecord({.number = 1, .name = "First"}));
    PutRecord(areas, 2, AreaRecord({.number = 3, .name = "Third"}));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);

    const ShowResult some = ShowInProcess({}, scratch.Environment());
    EXPECT_FALSE(some.Has("Area 2: (empty)"));
    EXPECT_TRUE(some.Has("2 areas shown, 1 empty record left out"));
    EXPECT_TRUE(some.Has("1 group shown, 1 empty record left out"));

    for (const char* option : {"--all", "-a"}) {
        const ShowResult all = ShowInProcess({option}, scratch.Environment());
        EXPECT_EQ(all.exitCode, 0);
        EXPECT_TRUE(all.Has("Area 2: (empty)")) << all.output;
        EXPECT_TRUE(all.Has("    2      0  -         (none)")) << all.output;
        EXPECT_TRUE(all.Has("3 records shown"));
        EXPECT_TRUE(all.Has("2 groups shown"));
    }
}

TEST(Show, AreaFileOf32767Records) {
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Everything", 1, 0));
    Bytes areas = Records(32767, 300);
    for (std::size_t i = 0; i < 32767; ++i) {
        PutRecord(areas, i, AreaRecord({.number = static_cast<std::uint16_t>(i + 1),
                                        .name = "Area number " + std::to_string(i + 1), .tag = "TAG", .group = 1}));
    }
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", areas);
    const ShowResult result = ShowInProcess({}, scratch.Environment());
    EXPECT_EQ(result.exitCode, 0);
    const auto lines = result.Lines();
    ASSERT_GE(lines.size(), 32767u * 6);
    EXPECT_EQ(lines[6], "Area 1: Area number 1");
    EXPECT_EQ(lines[lines.size() - 7], "Area 32767: Area number 32767");
    EXPECT_EQ(lines.back(), "32767 areas shown, 0 empty records left out");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Area ", 0) == 0; }),
              32767);
}

// Bad input of every kind: a message, a defined exit code, what can be shown
// is shown.
TEST(Show, DamagedOrMissingFiles) {
    struct Case {
        std::string name;
        std::function<void(const Scratch&)> make;
        int exitCode;
        std::vector<std::string> lines;  // lines that must be there
    };
    const Bytes oneGroup = GroupRecord("One", 1, 0);
    const Bytes twoAreas = Concat({AreaRecord({.number = 1, .name = "First"}), AreaRecord({.number = 2, .name = "Second"})});
    auto both = [=](const Bytes& groups, const Bytes& areas) {
        return [=](const Scratch& s) {
            s.Write(s.Pb() / "MGROUPS.PB", groups);
            s.Write(s.Pb() / "MSGAREAS.PB", areas);
        };
    };
    const std::vector<Case> cases{
        {"partial area record", both(oneGroup, Concat({twoAreas, Bytes(100, 7)})), 2,
         {"MSGAREAS.PB is damaged: its 700 bytes are 2 whole records of 300 bytes and 100 bytes more; the whole "
          "records follow",
          "Area 2: Second", "2 areas shown, 0 empty records left out"}},
        {"partial group record", both(Concat({oneGroup, Bytes(50, 1)}), twoAreas), 2,
         {"MGROUPS.PB is damaged: its 150 bytes are 1 whole record of 100 bytes and 50 bytes more; the whole "
          "records follow",
          "    1      1  -         One", "Area 2: Second"}},
        {"shorter than one record", both(Bytes(99, 1), Bytes(299, 1)), 2,
         {"MGROUPS.PB is damaged: its 99 bytes are 0 whole records of 100 bytes and 99 bytes more; the whole "
          "records follow",
          "0 areas shown, 0 empty records left out"}},
        {"empty files", both({}, {}), 0, {"0 groups shown", "0 areas shown, 0 empty records left out"}},
        {"missing MSGAREAS.PB",
         [=](const Scratch& s) { s.Write(s.Pb() / "MGROUPS.PB", oneGroup); }, 1,
         {"MSGAREAS.PB not found in " + std::string("PBDIR"), "    1      1  -         One"}},
        {"missing MGROUPS.PB", [=](const Scratch& s) { s.Write(s.Pb() / "MSGAREAS.PB", twoAreas); }, 1,
         {"MGROUPS.PB not found in PBDIR", "Area 1: First", "  tag (none), group 0 (no group), mode O, type 0, base kind 0"}},
        {"directory instead of MSGAREAS.PB",
         [=](const Scratch& s) {
             s.Write(s.Pb() / "MGROUPS.PB", oneGroup);
             fs::create_directory(s.Pb() / "MSGAREAS.PB");
         },
         1, {"Unable to open PBPATHMSGAREAS.PB: it is a directory, or it may not be read"}},
        {"damaged groups, then missing areas", [=](const Scratch& s) { s.Write(s.Pb() / "MGROUPS.PB", Bytes(1, 1)); },
         2, {"MSGAREAS.PB not found in PBDIR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        c.make(scratch);
        const ShowResult result = ShowInProcess({scratch.Pb().string()}, {});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (std::string line : c.lines) {
            for (const auto& [word, value] : {std::pair<std::string, std::string>{"PBDIR", scratch.Pb().string() + "\\"},
                                              {"PBPATH", (scratch.Pb() / "").string()}}) {
                if (const auto at = line.find(word); at != std::string::npos) line.replace(at, word.size(), value);
            }
            EXPECT_TRUE(result.Has(line)) << line << "\n" << result.output;
        }
    }
}

// Text fields are read within their width, and their bytes go through the
// code page 437 rendering: no control byte reaches the terminal raw.
TEST(Show, FieldsAreBoundedAndControlBytesRendered) {
    Scratch scratch;
    Bytes group(100, 'G');  // no NUL within the 80-byte name; level and flags follow
    Put16(group, 80, 3);
    Put32(group, 82, 0);
    scratch.Write(scratch.Pb() / "MGROUPS.PB", group);
    Bytes area(300, 0);
    Put16(area, 0, 1);
    std::fill(area.begin() + 2, area.begin() + 33, 'N');     // name: 31 bytes, no NUL
    area[33] = 'M';                                          // mode right after it
    std::fill(area.begin() + 36, area.begin() + 87, 'P');    // path: 51 bytes, no NUL
    area[87] = 'q';
    std::fill(area.begin() + 135, area.begin() + 197, 'O');  // origin: 62 bytes, no NUL
    std::fill(area.begin() + 205, area.begin() + 241, 'g');  // group text: 36 bytes, no NUL
    area[241] = 'x';
    std::fill(area.begin() + 243, area.begin() + 264, 'T');  // tag: 21 bytes, no NUL
    area[264] = 'S';
    area[277] = 1;
    Bytes control(300, 0);
    Put16(control, 0, 2);
    PutText(control, 2, "Bell\x07" "Esc\x1b[2J" "Cr\r" "Lf\n" "Del\x7f" "Nul");
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", Concat({area, control}));

    const ShowResult result = ShowInProcess({scratch.Pb().string() + "/"}, {});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.Has("    1      3  -         " + std::string(80, 'G')));
    EXPECT_TRUE(result.Has("Area 1: " + std::string(31, 'N')));
    EXPECT_TRUE(result.Has("  tag " + std::string(21, 'T') + ", group 1 (" + std::string(80, 'G') +
                           "), mode 77 (no mode letter), type 0, base kind 0"))
        << result.output;
    EXPECT_TRUE(result.Has("  path " + std::string(51, 'P')));
    EXPECT_TRUE(result.Has("  origin " + std::string(62, 'O')));
    EXPECT_TRUE(result.Has("  address number 0, group text " + std::string(36, 'g')));
    // 0x07 U+2022, 0x1B U+2190, 0x0D U+266A, 0x0A U+25D9, 0x7F U+2302.
    EXPECT_TRUE(result.Has("Area 2: Bell\xE2\x80\xA2" "Esc\xE2\x86\x90[2JCr\xE2\x99\xAAL" "f\xE2\x97\x99" "Del\xE2\x8C\x82Nul"))
        << result.output;
    for (const char raw : {'\x07', '\x1b', '\r', '\x7f'}) EXPECT_EQ(result.output.find(raw), std::string::npos);
}

TEST(Show, DirectoryFromPbOrFromTheArgument) {
    Scratch scratch;
    const fs::path other = scratch.Root() / "other";
    fs::create_directory(other);
    // Names in other letter cases are found, as tarno finds them.
    scratch.Write(scratch.Pb() / "mgroups.pb", GroupRecord("From PB", 1, 0));
    scratch.Write(scratch.Pb() / "MsgAreas.Pb", AreaRecord({.number = 1, .name = "Area in PB"}));
    scratch.Write(other / "MGROUPS.PB", GroupRecord("From the argument", 1, 0));
    scratch.Write(other / "msgareas.PB", AreaRecord({.number = 1, .name = "Area in other"}));
    const auto env = scratch.Environment();

    const ShowResult fromPb = ShowInProcess({}, env);
    EXPECT_EQ(fromPb.exitCode, 0) << fromPb.output;
    EXPECT_TRUE(fromPb.Has("    1      1  -         From PB"));
    EXPECT_TRUE(fromPb.Has("Area 1: Area in PB"));
    EXPECT_TRUE(fromPb.Has("MSGAREAS.PB: " + (scratch.Pb() / "MsgAreas.Pb").string() + ", 1 record"));

    for (const std::string& argument : {other.string(), other.string() + "/", other.string() + "\\"}) {
        const ShowResult fromArgument = ShowInProcess({"--all", argument}, env);
        EXPECT_EQ(fromArgument.exitCode, 0) << fromArgument.output;
        EXPECT_TRUE(fromArgument.Has("Area 1: Area in other")) << argument;
        EXPECT_FALSE(fromArgument.Has("Area 1: Area in PB"));
    }

    struct Usage {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> env;
        std::string message;
    };
    const std::vector<Usage> usages{
        {{}, {}, "tarno-show: no ProBoard directory: set PB or name the directory"},
        {{}, {{"PB", ""}}, "tarno-show: no ProBoard directory: set PB or name the directory"},
        {{""}, env, "tarno-show: the directory named is empty"},
        {{"a", "b"}, env, "tarno-show: give one ProBoard directory at most"},
        {{"--bogus"}, env, "tarno-show: unknown option \"--bogus\""},
    };
    for (const Usage& u : usages) {
        const ShowResult result = ShowInProcess(u.arguments, u.env);
        EXPECT_EQ(result.exitCode, 255);
        const std::vector<std::string> expected{
            u.message, "Usage: tarno-show [--all] [DIRECTORY]   (tarno-show --help tells more)"};
        EXPECT_EQ(result.Lines(), expected);
    }
    const ShowResult help = ShowInProcess({"--help"}, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.Lines().front(), "Usage: tarno-show [--all] [DIRECTORY]");
}

#ifndef _WIN32
// The real binary, through a shell: exit codes and output on a pipe.
ShowResult RunShowBinary(const std::string& arguments, const std::string& pb) {
    const std::string command = "PB='" + pb + "' '" TARNO_SHOW_BINARY "' " + arguments;
    ShowResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

#endif

TEST(Show, RealBinary) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the binary through a POSIX shell; tarno-show's own behaviour is tested in process";
#else
    Scratch scratch;
    scratch.Write(scratch.Pb() / "MGROUPS.PB", GroupRecord("Group", 1, FlagA));
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", AreaRecord({.number = 1, .name = "Only area"}));
    const ShowResult shown = RunShowBinary("", scratch.Pb().string());
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.Has("Area 1: Only area")) << shown.output;
    EXPECT_EQ(RunShowBinary("'" + (scratch.Root() / "nothing").string() + "'", "").exitCode, 1);
    scratch.Write(scratch.Pb() / "MSGAREAS.PB", Bytes(301, 1));
    EXPECT_EQ(RunShowBinary("", scratch.Pb().string()).exitCode, 2);
    EXPECT_EQ(RunShowBinary("--nope", scratch.Pb().string()).exitCode, 255);
#endif
}

}  // namespace
}  // namespace tarno::fixture
