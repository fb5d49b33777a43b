#!/bin/bash
# The bash completion offers every option a program's --help lists (so an
# option added to a program and forgotten here fails), the subcommands, and
# the values of the options that take a fixed set. Plain bash, without
# bash-completion's helpers, and with them when they are installed.
#   completion_test.sh COMPLETION_FILE PROGRAM...
set -u
completion=$1
shift
fail=0

# complete WORD... : what the completion offers for the last word.
complete_words()
{
    local fn
    fn=$(complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    [ -n "$fn" ] || { echo "no completion for $1" >&2; return; }
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}

expect()
{
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    for w in $want; do
        grep -qxF -- "$w" <<< "$got" || { echo "'$*' does not offer $w (offers: $(echo $got))"; fail=1; }
    done
}

check_all()
{
    for program in "$@"; do
        local name
        name=$(basename "$program")
        # Options as --help lists them; --time=rel and the like are offered whole.
        local options
        options=$("$program" --help | grep -o -- '--[a-z][a-z0-9=.-]*[a-z0-9]' | sort -u)
        case $name in
            kvst-test)
                expect "run check --help --version" kvst-test ""
                expect "$(grep -vx -- '--version' <<< "$options")" kvst-test run plan.toml --
                expect "--help" kvst-test check --
                ;;
            kvst-records)
                expect "packs show export" kvst-records ""
                expect "$(grep -vx -- '--since\|--csv' <<< "$options")" kvst-records --
                expect "--since --csv" kvst-records export --
                ;;
            *)
                expect "$options" "$name" --
                ;;
        esac
    done
    expect "balancers bms bms+balancers" kvst-sim --role ""
    expect "none aggregates cells" kvst-monitor --discovery ""
    expect "5 3.1.1" kvst-monitor --mqtt-version ""
    expect "rel abs none" kvst-replay --time = ""
}

. "$completion"
for name in kvst kvst-sim kvst-replay kvst-records kvst-monitor kvst-test; do
    complete -p "$name" >/dev/null 2>&1 || { echo "the completion file registers nothing for $name"; fail=1; }
done
check_all "$@"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    # shellcheck disable=SC1091
    . /usr/share/bash-completion/bash_completion
    . "$completion"
    check_all "$@"
fi
exit $fail
