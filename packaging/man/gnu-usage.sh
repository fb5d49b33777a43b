#!/bin/sh
# Runs a program for help2man and hands on its output with the usage lines
# in the form help2man reads a synopsis from ("Usage: prog ..." and
# "  or:  prog ..." for each further form, one line each). Our programs write
# "usage: prog ...", further forms and long forms' wrapped parts indented
# below it; everything else passes unchanged.
#   gnu-usage.sh PROGRAM OPTION
prog=$1
shift
"$prog" "$@" | awk -v name="$(basename "$prog")" '
    NR == 1 && /^usage: / { form = "Usage: " substr($0, 8); inusage = 1; next }
    inusage && /^ +[^ -]/ {
        line = $0
        sub(/^ +/, "", line)
        if (index(line, name " ") == 1 || line == name) {
            print form
            form = "  or: " line
        } else {
            form = form " " line
        }
        next
    }
    inusage { print form; inusage = 0 }
    { print }
    END { if (inusage) print form }
'
