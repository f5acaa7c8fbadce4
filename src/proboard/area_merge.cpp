/*
 * Decides field by field which side of a three-way merge a record's bytes come from, and puts
 * field values into words. MergesAtPosition is the gate: MergeAreaRecord itself doesn't check that
 * the records belong to one area, so a caller asks first. Both rest on SameValue, which reads
 * fields through the layout's rows. Nothing is shared between calls; results are returned by
 * value.
 */
#include "proboard/area_merge.hpp"

#include <algorithm>

#include "control/flags.hpp"

namespace tarno {

namespace {

std::span<const Byte> FieldOf(std::span<const Byte> record, const FieldRow& row) {
    return record.subspan(row.offset, row.size);
}

// Whether two records hold the same value in a field: a text up to its NUL
// (what follows the NUL is no part of it), any other field byte for byte.
bool SameValue(const FieldRow& row, std::span<const Byte> a, std::span<const Byte> b) {
    if (row.kind == FieldKind::Text) return FieldText(FieldOf(a, row)) == FieldText(FieldOf(b, row));
    return std::ranges::equal(FieldOf(a, row), FieldOf(b, row));
}

// The offset must be one at which a row starts: the search result is dereferenced as it is.
const FieldRow& RowAt(std::size_t offset) {
    return *std::find_if(AreaRecordLayout::Fields.begin(), AreaRecordLayout::Fields.end(),
                         [&](const FieldRow& row) { return row.offset == offset; });
}

constexpr std::string_view HexDigits = "0123456789ABCDEF";

}  // namespace

// An empty span counts as all zero too.
bool IsEmptyRecord(std::span<const Byte> record) {
    return std::all_of(record.begin(), record.end(), [](Byte b) { return b == 0; });
}

bool MergesAtPosition(std::span<const Byte> base, std::span<const Byte> file, std::span<const Byte> fresh) {
    if (base.empty() || file.empty() || IsEmptyRecord(base) || IsEmptyRecord(file)) return false;
    // The file's own tag and number are not compared, so a sysop's change to either is merged like
    // other edits.
    return SameValue(RowAt(AreaRecordLayout::Tag), base, fresh) &&
           SameValue(RowAt(AreaRecordLayout::AreaNumber), base, fresh);
}

MergedRecord MergeAreaRecord(std::span<const Byte> base, std::span<const Byte> file, std::span<const Byte> fresh) {
    MergedRecord merged;
    for (std::size_t i = 0; i < AreaRecordLayout::Fields.size(); ++i) {
        const FieldRow& row = AreaRecordLayout::Fields[i];
        FieldMerge outcome = FieldMerge::Fresh;
        // With base 10 and file 20, a fresh 10 gives SysopsKept, a fresh 30 Conflict and a fresh
        // 20 Fresh, as both sides agree.
        if (!SameValue(row, file, base) && !SameValue(row, file, fresh)) {
            outcome = SameValue(row, fresh, base) ? FieldMerge::SysopsKept : FieldMerge::Conflict;
        }
        // Texts that compare equal may differ after the NUL; under Fresh those bytes come from the
        // fresh record.
        const std::span<const Byte> from = FieldOf(outcome == FieldMerge::Fresh ? fresh : file, row);
        std::copy(from.begin(), from.end(), merged.record.begin() + static_cast<std::ptrdiff_t>(row.offset));
        merged.fields[i] = outcome;
    }
    return merged;
}

std::string FieldValueWords(const FieldRow& row, std::span<const Byte> record) {
    const std::span<const Byte> field = FieldOf(record, row);
    switch (row.kind) {
        case FieldKind::Text: {
            const std::string_view text = FieldText(field);
            return text.empty() ? std::string("(none)") : std::string(text);
        }
        case FieldKind::Flags: {
            const std::string letters = LettersFromFlags(GetLe32(field, 0));
            return letters.empty() ? std::string("-") : letters;
        }
        case FieldKind::SignedNumber: return std::to_string(static_cast<std::int16_t>(GetLe16(field, 0)));
        case FieldKind::Number: {
            std::uint32_t value = 0;
            // Lowest byte first, so the loop runs from the end: 2C 01 gives 1, then 256 + 44 =
            // 300.
            for (std::size_t i = field.size(); i-- > 0;) value = (value << 8) | field[i];
            return std::to_string(value);
        }
        case FieldKind::Unused: break;
    }
    // Searching from the back, rend() - last is the length up to the last nonzero byte: 00 05 00
    // 00 gives 2, shown as "00 05". All zeros give 0, which max raises to 1.
    const auto last = std::find_if(field.rbegin(), field.rend(), [](Byte b) { return b != 0; });
    const std::size_t shown = std::max<std::size_t>(1, static_cast<std::size_t>(field.rend() - last));
    std::string hex;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) hex += ' ';
        hex += HexDigits[field[i] >> 4];
        hex += HexDigits[field[i] & 0x0F];
    }
    return hex;
}

}  // namespace tarno
