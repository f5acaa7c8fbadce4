# The sysop's documents as one plain text for a sysop who reads it in
# Notepad (README.txt of the zips): of each file, in the order given, the
# title and the introduction, then the sections that the list of the
# sysop's documents takes (`documents`, packaging/sysop-documents: see
# documents.awk), each with its subsections. A title stands between two
# rows of "=", headings are underlined, tables become aligned columns, code
# blocks (indented or fenced) are indented by four spaces (a code line
# wider than 79 columns goes on, four columns further in, on the lines
# after it), and the marks of emphasis and links are taken out (`code`
# keeps its marks: they show where a command begins and ends). A link to
# one of the documents in the text keeps its words only; one to another
# file is followed by that file's path. A line of prose that would still
# be wider than 79 columns, a file the list does not name, or a section it
# names that its file lacks, stops it with an error. Bytes are taken as
# they are (run it with LC_ALL=C); the width of a line counts UTF-8
# characters.
#   awk -v documents=LIST -f documents.awk -f readme-text.awk FILE...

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

# The path, from the top of the sources, of a link's target in the
# document at `path`: "engineering.md#steps" in docs/guide.md is
# docs/engineering.md.
function linked(target, base, parts, count, i, out, n) {
    sub(/#.*/, "", target)
    if (target == "") return path
    base = path
    if (base ~ /\//) sub(/[^\/]*$/, "", base); else base = ""
    count = split(base target, parts, /\//)
    n = 0
    for (i = 1; i <= count; i++) {
        if (parts[i] == "..") n--
        else if (parts[i] != "." && parts[i] != "") out[++n] = parts[i]
    }
    target = ""
    for (i = 1; i <= n; i++) target = target (i > 1 ? "/" : "") out[i]
    return target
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
        target = linked(target)
        text = substr(text, 1, RSTART - 1) label ((target in doc_listed) ? "" : " (" target ")") substr(text, RSTART + RLENGTH)
    }
    return text
}

function emit(line) {
    if (width(line) > 79) {
        printf "%s:%d: wider than 79 columns as text: %s\n", FILENAME, FNR, line > "/dev/stderr"
        failed = 1
    }
    print line
}

# A line of a code block: as it is, or where it is too wide, its words on
# lines of 79 columns, those after the first four columns further in.
function emit_code(line, indent, lines, n, i) {
    if (width(line) <= 79) { print line; return }
    indent = line
    sub(/[^ ].*/, "", indent)
    n = wrap(substr(line, length(indent) + 1), 79 - length(indent) - 4, lines)
    print indent lines[1]
    for (i = 2; i <= n; i++) print indent "    " lines[i]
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

BEGIN { read_documents(documents) }

FNR == 1 {
    if (showing) flush_table()
    path = begin_document(FILENAME)
    # Its introduction is always taken.
    showing = 1
    fenced = 0
    if (NR > 1) emit("")
}

# A fenced code block, its fences left out.
/^```/ {
    if (showing) flush_table()
    fenced = !fenced
    next
}
fenced {
    if (showing) emit_code($0 == "" ? "" : "    " $0)
    next
}

/^# / {
    title = substr($0, 3)
    emit(repeat("=", width(title)))
    emit(title)
    emit(repeat("=", width(title)))
    next
}

/^## / {
    if (showing) flush_table()
    heading = substr($0, 4)
    showing = section_begins(path, heading)
    if (showing) {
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
    emit_code($0)
    next
}

{
    flush_table()
    emit(inline($0))
}

END {
    flush_table()
    exit lacks_sections(read) || failed
}
