# The command lines of a document, block by block, as a sysop would type
# them: of a Markdown document the fenced blocks of its introduction and of
# its sections that the list of the sysop's documents takes (`documents`,
# packaging/sysop-documents: see documents.awk), of a man page the .EX
# blocks of its EXAMPLES section. Each block is written to its
# own file in the folder `out`, named NNN.KIND by its place among the blocks
# of all the files, and listed on standard output as "NNN KIND FILE:LINE".
# KIND is
#   sh       POSIX shell lines,
#   bat      lines of a Windows command prompt or batch file,
#   crontab  the lines of a crontab (variables and jobs).
# A Markdown document names the kind after the fence (```sh, ```bat, ```crontab; a
# block of output or of a file is ```text and no command); a man page's
# block is crontab when a line of it is a cron job, bat when a line of it
# sets a variable with "set" or names a drive letter, and sh otherwise.
# Roff's escapes in a man page are turned into the characters they stand
# for. A fenced block of another kind in a section taken, a Markdown file
# the list does not name, or a section it names that its file lacks, stops
# it with an error, so that no command line goes unseen.
#   awk -v documents=LIST -v out=DIR -f documents.awk -f document-commands.awk FILE...

function start(kind, line) {
    number = sprintf("%03d", ++blocks)
    file = out "/" number "." kind
    printf "" >file
    listed = number " " kind " " FILENAME ":" line
}

function finish() {
    close(file)
    print listed
    file = ""
}

function unroff(text) {
    gsub(/\\-/, "-", text)
    gsub(/\\\(rs/, "\\", text)
    gsub(/\\e/, "\\", text)
    gsub(/\\\(ti/, "~", text)
    gsub(/\\\(dq/, "\"", text)
    gsub(/\\&/, "", text)
    return text
}

BEGIN {
    read_documents(documents)
    page = 0
    # Five time fields and a command (no interval expressions: mawk has none).
    field = "[0-9*][0-9*,/-]* +"
    cron_job = "^" field field field field field "[^ ]"
}

FNR == 1 {
    page = FILENAME ~ /\.[1-9]$/
    # The introduction, before the first section, is the sysop's too.
    chosen = 1
    if (!page) {
        path = begin_document(FILENAME)
    }
}

# A Markdown document
!page && /^## / {
    chosen = section_begins(path, substr($0, 4))
}
!page && /^```/ {
    if (file != "") { finish(); next }
    if (inside_other) { inside_other = 0; next }
    kind = substr($0, 4)
    if (!chosen) { inside_other = 1; next }
    if (kind == "sh" || kind == "bat" || kind == "crontab") { start(kind, FNR); next }
    if (kind == "text") { inside_other = 1; next }
    printf "%s:%d: a block of kind \"%s\" (sh, bat, crontab or text)\n", FILENAME, FNR, kind > "/dev/stderr"
    failed = 1
    inside_other = 1
    next
}
!page && file != "" { print >file; next }

# A man page
page && /^\.SH / { examples = ($0 ~ /^\.SH "?EXAMPLES"?$/); next }
page && examples && /^\.EX/ { collecting = 1; lines = 0; line_of_block = FNR; next }
page && collecting && /^\.EE/ {
    collecting = 0
    kind = "sh"
    for (i = 1; i <= lines; i++) {
        if (block[i] ~ /^set [A-Za-z_]+=/ || block[i] ~ /[A-Za-z]:\\/) kind = "bat"
    }
    for (i = 1; i <= lines; i++) {
        if (block[i] ~ cron_job || block[i] ~ /^@[a-z]+ +[^ ]/) kind = "crontab"
    }
    start(kind, line_of_block)
    for (i = 1; i <= lines; i++) print block[i] >file
    finish()
    next
}
page && collecting { block[++lines] = unroff($0) }

END {
    exit lacks_sections(read) || failed
}
