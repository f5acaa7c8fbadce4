// The options and the exit codes are written by hand in four places: --help,
// tarno(1), the sysop's guide (docs/guide.md) and the code that parses and
// ends a run. These tests read the documents from the source tree and fail
// when the places disagree: an option one of them lacks or has over, an exit
// code one of them leaves out, a usage line that misses an option.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run/options.hpp"
#include "support/fixtures.hpp"
#include "support/runner.hpp"

namespace tarno::fixture {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;
using Names = std::set<std::string>;

Lines ReadLines(const fs::path& relative) {
    std::ifstream in(fs::path(TARNO_SOURCE_DIR) / relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    Lines lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

Lines HelpLines() {
    Scratch scratch;
    const RunResult help = RunInProcess(scratch.Work(), {"--help"}, {});
    EXPECT_EQ(help.exitCode, 0);
    return help.Lines();
}

// A man page line as text: roff's escapes for a minus and for fonts taken
// out, its quotes dropped.
std::string Unroff(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex("\""), "");
    return line;
}

// The lines of a man page's section (.SH NAME), up to the next section.
Lines ManSection(const Lines& page, std::string_view name) {
    Lines section;
    bool inside = false;
    for (const std::string& line : page) {
        if (line.starts_with(".SH ")) {
            inside = Unroff(line.substr(4)) == name;
        } else if (inside) {
            section.push_back(line);
        }
    }
    EXPECT_FALSE(section.empty()) << "tarno(1) has no section " << name;
    return section;
}

// The lines of a Markdown section ("## name"), its subsections included.
Lines MarkdownSection(const Lines& document, std::string_view name) {
    Lines section;
    bool inside = false;
    for (const std::string& line : document) {
        if (line.starts_with("## ")) {
            inside = line.substr(3) == name;
        } else if (inside) {
            section.push_back(line);
        }
    }
    EXPECT_FALSE(section.empty()) << "docs/guide.md has no section " << name;
    return section;
}

// The options a usage names: every "--word" in it, and "clear".
Names UsageOptions(const Lines& lines) {
    static const std::regex option(R"((^|[^-\w])(--[a-z][a-z-]*|clear)\b)");
    Names names;
    for (const std::string& line : lines) {
        for (auto match = std::sregex_iterator(line.begin(), line.end(), option); match != std::sregex_iterator();
             ++match) {
            names.insert((*match)[2]);
        }
    }
    return names;
}

// --help lists each option on a line of its own, two columns in: "clear"
// and the words that begin with "-", up to its list of the variables.
Names HelpOptions(const Lines& help) {
    Names names;
    for (const std::string& line : help) {
        if (line == "Environment:") break;
        static const std::regex entry(R"(^  (clear|-\S*)(\s|$))");
        std::smatch match;
        if (std::regex_search(line, match, entry)) names.insert(match[1]);
    }
    return names;
}

// tarno(1)'s OPTIONS: the first name of each tagged paragraph (.TP).
Names ManOptions(const Lines& page) {
    const Lines options = ManSection(page, "OPTIONS");
    Names names;
    for (std::size_t i = 0; i + 1 < options.size(); ++i) {
        if (options[i] != ".TP") continue;
        static const std::regex tag(R"(^\.B[IR]?\s+(\S+))");
        std::smatch match;
        const std::string line = Unroff(options[i + 1]);
        if (std::regex_search(line, match, tag)) names.insert(match[1]);
    }
    return names;
}

// The guide's "Options": a subsection for each, "### `--max-changes N`".
Names GuideOptions(const Lines& guide) {
    Names names;
    for (const std::string& line : MarkdownSection(guide, "Options")) {
        static const std::regex heading(R"(^### `([^` ]+))");
        std::smatch match;
        if (std::regex_search(line, match, heading)) names.insert(match[1]);
    }
    return names;
}

// The numbers an enum of a header gives its names ("Success = 0,").
std::set<int> EnumValues(const fs::path& header, std::string_view enumName) {
    std::set<int> values;
    bool inside = false;
    for (const std::string& line : ReadLines(header)) {
        if (line.starts_with("enum " + std::string(enumName) + " ")) {
            inside = true;
        } else if (inside && line.starts_with("};")) {
            break;
        } else if (inside) {
            static const std::regex value(R"(^\s+\w+ = (\d+),)");
            std::smatch match;
            if (std::regex_search(line, match, value)) values.insert(std::stoi(match[1]));
        }
    }
    EXPECT_FALSE(values.empty()) << header << " has no enum " << enumName;
    return values;
}

// The exit codes of a run, and the DOS error numbers a file failure ends
// it with, as one document lists them.
struct ExitCodes {
    std::set<int> run;
    std::set<int> dos;
};

// --help: "  255      a message ..." under "Exit codes:", and the DOS error
// numbers as one range, "  2..162".
ExitCodes HelpExitCodes(const Lines& help) {
    ExitCodes codes;
    bool inside = false;
    for (const std::string& line : help) {
        if (line == "Exit codes:") {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.empty()) break;
        static const std::regex code(R"(^  (\d+)(\.\.(\d+))?\s)");
        std::smatch match;
        if (!std::regex_search(line, match, code)) continue;
        if (match[3].matched) {
            codes.dos = {std::stoi(match[1]), std::stoi(match[3])};
        } else {
            codes.run.insert(std::stoi(match[1]));
        }
    }
    return codes;
}

// tarno(1)'s EXIT STATUS: a tagged paragraph for each code, the run's first,
// then after the paragraphs about checked stops the DOS error numbers.
ExitCodes ManExitCodes(const Lines& page) {
    ExitCodes codes;
    bool dosNumbers = false;
    const Lines section = ManSection(page, "EXIT STATUS");
    for (std::size_t i = 0; i + 1 < section.size(); ++i) {
        if (section[i] == ".PP") dosNumbers = true;
        if (section[i] != ".TP") continue;
        static const std::regex tag(R"(^\.B (\d+)$)");
        std::smatch match;
        if (std::regex_search(section[i + 1], match, tag)) {
            (dosNumbers ? codes.dos : codes.run).insert(std::stoi(match[1]));
        }
    }
    return codes;
}

// The guide's "Exit codes": a table of the run's codes, then one of the DOS
// error numbers ("| 101 | a write could not ...").
ExitCodes GuideExitCodes(const Lines& guide) {
    ExitCodes codes;
    int tables = 0;
    bool inTable = false;
    for (const std::string& line : MarkdownSection(guide, "Exit codes")) {
        const bool row = line.starts_with("|");
        if (row && !inTable) ++tables;
        inTable = row;
        static const std::regex code(R"(^\| (\d+) \|)");
        std::smatch match;
        if (row && std::regex_search(line, match, code)) {
            (tables == 1 ? codes.run : codes.dos).insert(std::stoi(match[1]));
        }
    }
    EXPECT_EQ(tables, 2) << "the guide's exit codes: a table of the run's, then one of the DOS error numbers";
    return codes;
}

TEST(Documents, EveryOptionIsInHelpTheManualAndTheGuideAlike) {
    const Names help = HelpOptions(HelpLines());
    ASSERT_TRUE(help.contains("--dry-run") && help.contains("clear")) << "--help's option list was not found";
    EXPECT_EQ(ManOptions(ReadLines("docs/tarno.1")), help) << "tarno(1)'s OPTIONS and --help";
    EXPECT_EQ(GuideOptions(ReadLines("docs/guide.md")), help) << "the guide's \"Options\" and --help";
}

// A usage's forms (the run, the restore), each the options it names: a form
// begins on the line that names tarno, and goes on over the lines after it.
std::vector<Names> UsageForms(const Lines& lines) {
    static const std::regex program(R"((^|[^\w-])tarno($|[^\w-]))");
    std::vector<Names> forms;
    Lines form;
    const auto finish = [&] {
        if (!form.empty()) forms.push_back(UsageOptions(form));
        form.clear();
    };
    for (const std::string& line : lines) {
        if (std::regex_search(line, program)) finish();
        if (std::regex_search(line, program) || !form.empty()) form.push_back(line);
    }
    finish();
    return forms;
}

// The usage lines name every option but the ones that run nothing, each
// form alike in --help and a usage error (both from UsageLines), the
// synopsis of tarno(1) and the guide's usage, on Linux and on Windows.
TEST(Documents, TheUsageNamesEveryOptionThatARunTakes) {
    Names runOptions = HelpOptions(HelpLines());
    for (const std::string_view none : {"--help", "--version", "--"}) runOptions.erase(std::string(none));
    const std::vector<Names> forms = UsageForms(Lines(UsageLines().begin(), UsageLines().end()));
    ASSERT_EQ(forms.size(), 2u) << "UsageLines (run/options.cpp): a run and a restore";
    Names named;
    for (const Names& form : forms) named.insert(form.begin(), form.end());
    EXPECT_EQ(named, runOptions) << "UsageLines (run/options.cpp) and --help's options";

    Lines synopsis = ManSection(ReadLines("docs/tarno.1"), "SYNOPSIS");
    for (std::string& line : synopsis) line = Unroff(line);
    std::vector<Names> manualForms = UsageForms(synopsis);
    EXPECT_TRUE(std::erase(manualForms, Names{"--help", "--version"}) == 1) << "tarno(1)'s synopsis names --help";
    EXPECT_EQ(manualForms, forms) << "tarno(1)'s SYNOPSIS";

    // The guide's two usage blocks, each an indented block of its own (the
    // section's other blocks show a run's lines, and name no option).
    std::vector<Lines> blocks;
    bool inBlock = false;
    for (const std::string& line : MarkdownSection(ReadLines("docs/guide.md"), "Usage")) {
        const bool code = line.starts_with("    ");
        if (code && !inBlock) blocks.emplace_back();
        if (code) blocks.back().push_back(line);
        inBlock = code;
    }
    std::erase_if(blocks, [](const Lines& block) { return UsageOptions(block).empty(); });
    ASSERT_EQ(blocks.size(), 2u) << "the guide's usage: a block for Linux and one for Windows";
    for (const Lines& block : blocks) EXPECT_EQ(UsageForms(block), forms) << "the guide's usage: " << block[0];
}

TEST(Documents, EveryExitCodeIsInHelpTheManualTheGuideAndTheCode) {
    std::set<int> codeRun = EnumValues("src/run/run.hpp", "ExitCode");
    codeRun.merge(EnumValues("src/run/run.hpp", "RefusalCode"));
    const std::set<int> codeDos = EnumValues("src/host/dos_errors.hpp", "DosError");

    const ExitCodes help = HelpExitCodes(HelpLines());
    const ExitCodes manual = ManExitCodes(ReadLines("docs/tarno.1"));
    const ExitCodes guide = GuideExitCodes(ReadLines("docs/guide.md"));
    EXPECT_EQ(help.run, codeRun) << "--help and the codes of run/run.hpp";
    EXPECT_EQ(manual.run, codeRun) << "tarno(1)'s EXIT STATUS and the codes of run/run.hpp";
    EXPECT_EQ(guide.run, codeRun) << "the guide's exit codes and the codes of run/run.hpp";
    EXPECT_EQ(manual.dos, codeDos) << "tarno(1)'s DOS error numbers and host/dos_errors.hpp";
    EXPECT_EQ(guide.dos, codeDos) << "the guide's DOS error numbers and host/dos_errors.hpp";
    EXPECT_EQ(help.dos, (std::set<int>{*codeDos.begin(), *codeDos.rbegin()})) << "--help's range of DOS error numbers";
}

}  // namespace
}  // namespace tarno::fixture
