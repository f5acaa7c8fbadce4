# README.md as plain text for a sysop who reads it in Notepad: the title and
# the introduction, then only the sections named in `sections` (their "##"
# headings, separated by "|"), each with its subsections, in the order of
# README.md. Headings are underlined, tables become aligned columns, code
# blocks (indented or fenced) are indented by four spaces, and the marks of
# emphasis and links are taken out (`code` keeps its marks: they show where
# a command begins and ends). A line that would still be
# wider than 79 columns, or a section that README.md lacks, stops it with an
# error. Bytes are taken as they are (run it with LC_ALL=C); the width of a
# line counts UTF-8 characters.
#   awk -v sections='Download and install|Exit codes' -f readme-text.awk README.md

function width(text, bare) {
    bare = text
    gsub(/[\200-\277]/, "", bare)
    return length(bare)
}

function repeat(character, count, out) {
    out = ""
    while (count-- > 0) out = out character
    return out
}

function inline(text) {
    gsub(/\*\*/, "", text)
    while (match(text, /\[[^]]*\]\([^)]*\)/)) {
        link = substr(text, RSTART, RLENGTH)
        label = link
        sub(/\].*/, "", label)
        sub(/^\[/, "", label)
        target = link
        sub(/^[^]]*\]\(/, "", target)
        sub(/\)$/, "", target)
        text = substr(text, 1, RSTART - 1) label " (" target ")" substr(text, RSTART + RLENGTH)
    }
    return text
}

function emit(line) {
    if (width(line) > 79) {
        printf "README.md:%d: wider than 79 columns as text: %s\n", FNR, line > "/dev/stderr"
        failed = 1
    }
    print line
}

# The words of `text` in lines of at most `columns`, into lines[1..n].
function wrap(text, columns, lines, words, count, n, i, current) {
    count = split(text, words, / +/)
    n = 0
    current = ""
    for (i = 1; i <= count; i++) {
        if (words[i] == "") continue
        if (current != "" && width(current) + 1 + width(words[i]) > columns) {
            lines[++n] = current
            current = words[i]
        } else {
            current = current == "" ? words[i] : current " " words[i]
        }
    }
    if (current != "" || n == 0) lines[++n] = current
    return n
}

# A table of two columns, each cell wrapped in its own column: the first as
# wide as its widest cell, or as the second's widest cell leaves room for,
# or else at most 24 columns; the second in the columns left.
function flush_table(first, second, left, row, a, b, na, nb, i, line) {
    if (rows == 0) return
    first = second = 0
    for (row = 1; row <= rows; row++) {
        if (width(cell1[row]) > first) first = width(cell1[row])
        if (width(cell2[row]) > second) second = width(cell2[row])
    }
    if (first + 2 + second > 79) first = 79 - 2 - second >= 12 ? 79 - 2 - second : (first > 24 ? 24 : first)
    left = 79 - first - 2
    for (row = 1; row <= rows; row++) {
        delete a
        delete b
        na = wrap(cell1[row], first, a)
        nb = wrap(cell2[row], left, b)
        for (i = 1; i <= na || i <= nb; i++) {
            line = (i <= na ? a[i] : "")
            line = line repeat(" ", first + 2 - width(line)) (i <= nb ? b[i] : "")
            sub(/ +$/, "", line)
            emit(line)
        }
        if (row == 1) emit(repeat("-", width(a[1])) repeat(" ", first + 2 - width(a[1])) repeat("-", width(b[1])))
    }
    rows = 0
}

BEGIN {
    count = split(sections, wanted, /\|/)
    for (i = 1; i <= count; i++) keep[wanted[i]] = 1
    showing = 1
}

# A fenced code block, its fences left out.
/^```/ {
    if (showing) flush_table()
    fenced = !fenced
    next
}
fenced {
    if (showing) emit($0 == "" ? "" : "    " $0)
    next
}

/^# / {
    title = substr($0, 3)
    emit(title)
    emit(repeat("=", width(title)))
    next
}

/^## / {
    if (showing) flush_table()
    heading = substr($0, 4)
    showing = (heading in keep)
    if (showing) {
        found[heading] = 1
        emit(heading)
        emit(repeat("=", width(heading)))
    }
    next
}

!showing { next }

/^### / {
    flush_table()
    heading = inline(substr($0, 5))
    emit(heading)
    emit(repeat("-", width(heading)))
    next
}

# A table row; the row of dashes under the header is left out.
/^\|/ {
    if ($0 ~ /^\|[-| :]+\|$/) next
    line = $0
    sub(/^\| */, "", line)
    sub(/ *\|$/, "", line)
    split(line, cells, / *\| */)
    rows++
    cell1[rows] = inline(cells[1])
    cell2[rows] = inline(cells[2])
    next
}

# An indented code block, as it is.
/^    / {
    flush_table()
    emit($0)
    next
}

{
    flush_table()
    emit(inline($0))
}

END {
    flush_table()
    for (i = 1; i <= count; i++) {
        if (!(wanted[i] in found)) {
            printf "README.md has no section \"## %s\"\n", wanted[i] > "/dev/stderr"
            failed = 1
        }
    }
    exit failed
}
