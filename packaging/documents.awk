# The list of the sysop's documents (packaging/sysop-documents), for the
# awk programs that read them: read_documents(LIST) reads it, document(FILE)
# is the listed path that a file given on the command line stands for (it
# ends in it, so an installed copy counts too), and taken(PATH, HEADING)
# says whether that document's section of that heading is the sysop's.
# begin_document, section_begins and lacks_sections keep the account of the
# documents read and the sections met, and tell what is missing at the end.

function read_documents(list, line, path, heading) {
    while ((getline line < list) > 0) {
        if (line ~ /^#/ || line ~ /^[ \t]*$/) continue
        path = line
        sub(/[ \t].*/, "", path)
        heading = line
        if (heading == path) {
            doc_whole[path] = 1
        } else {
            sub(/^[^ \t]+[ \t]+/, "", heading)
            doc_section[path, heading] = 1
            doc_sections[path] = doc_sections[path] "|" heading
        }
        doc_listed[path] = 1
    }
    close(list)
}

function document(file, path) {
    for (path in doc_listed) {
        if (file == path || substr(file, length(file) - length(path)) == "/" path) return path
    }
    return ""
}

function taken(path, heading) { return (path in doc_whole) || ((path, heading) in doc_section) }

# A file given on the command line begins: the listed document it stands for
# (one that stands for none is told on standard error, and `failed` set),
# noted in `read`.
function begin_document(file, path) {
    path = document(file)
    if (path == "") {
        printf "%s: not one of the sysop's documents (%s)\n", file, documents > "/dev/stderr"
        failed = 1
    }
    read[path] = 1
    return path
}

# A section of `path` begins: noted as one it has; whether it is the sysop's.
function section_begins(path, heading) {
    doc_has[path, heading] = 1
    return taken(path, heading)
}

# The sections a document should have and lacks, "" when none: the headings
# it has are in doc_has[path, heading].
function missing_sections(path, count, wanted, i, lacking) {
    lacking = ""
    count = split(substr(doc_sections[path], 2), wanted, /\|/)
    for (i = 1; i <= count; i++) if (!((path, wanted[i]) in doc_has)) lacking = lacking " \"" wanted[i] "\""
    return lacking
}

# Says on standard error which sections each document read (the keys of
# `read`) lacks; 1 when any lacks one, else 0.
function lacks_sections(read, path, lacking, failed) {
    failed = 0
    for (path in read) {
        lacking = missing_sections(path)
        if (lacking != "") {
            printf "%s has no section%s\n", path, lacking > "/dev/stderr"
            failed = 1
        }
    }
    return failed
}
