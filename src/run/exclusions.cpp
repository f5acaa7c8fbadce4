/*
 * Keeps the run's exclusion patterns and tests each area's tag against them. SetExclusions comes
 * first, because it empties both lists; Excluded then marks the patterns that match and collects
 * the carried areas they keep out. WarnOfUnmatchedExclusions reads those marks, so it tells the
 * truth only after every area has been asked.
 */
#include "run/exclusions.hpp"

#include "host/console_output.hpp"
#include "host/text.hpp"
#include "run/diagnostics.hpp"

namespace tarno {

namespace {

struct Pattern {
    std::string given;  // as the command line gave it
    std::string text;   // the tag, or the beginning of the tags, it matches
    bool prefix = false;
    bool matched = false;
};

std::vector<Pattern> patterns;
std::vector<ExcludedArea> excluded;

bool Matches(const Pattern& pattern, std::string_view tag) {
    return pattern.prefix ? host::StartsWithIgnoringAsciiCase(tag, pattern.text)
                          : host::EqualIgnoringAsciiCase(tag, pattern.text);
}

}  // namespace

void SetExclusions(const std::vector<std::string>& given) {
    patterns.clear();
    excluded.clear();
    for (const std::string& text : given) {
        // "NAT.*" is kept as the text "NAT." with prefix true; an asterisk anywhere but at the end
        // stays an ordinary character.
        const bool prefix = text.ends_with('*');
        patterns.push_back({text, prefix ? text.substr(0, text.size() - 1) : text, prefix, false});
    }
}

bool Excluded(std::string_view tag, std::uint16_t board, bool carried) {
    bool any = false;
    // No early exit: a tag that fits both "NAT.*" and "NAT.CHAT" must mark both, or the second
    // would be warned of as unmatched.
    for (Pattern& pattern : patterns) {
        if (!Matches(pattern, tag)) continue;
        pattern.matched = true;
        any = true;
    }
    if (any && carried) excluded.push_back({std::string(tag), board});
    return any;
}

void WarnOfUnmatchedExclusions() {
    for (const Pattern& pattern : patterns) {
        if (pattern.matched) continue;
        Warn("--exclude \"" + host::Utf8FromHostText(pattern.given) + "\" matches no area of AREAFILE.GE");
    }
}

const std::vector<ExcludedArea>& ExcludedAreas() { return excluded; }

}  // namespace tarno
