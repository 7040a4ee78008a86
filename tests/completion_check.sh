#!/usr/bin/env bash
# Checks the bash completion of gleanwell-cli: what Tab offers in a table of
# command lines, then that it offers every command and option of
# `gleanwell-cli --help`, each option for the commands whose usage line shows
# it, and only options the program takes for that command. Then checks that
# helps edited as a program would drift are caught.
# Usage: completion_check.sh PROGRAM COMPLETION-FILE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cli_help.sh"
program=$1
completion=$2

library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
  echo "$library is missing: install bash-completion (scripts/install-deps.sh does)"
  exit 1
fi
# bash-completion is written for interactive shells, not for `set -e`.
. "$library"
. "$completion"
complete -p gleanwell-cli >/dev/null || { echo "$completion registers nothing for gleanwell-cli"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/sub"
cd "$work/files"
touch sites.txt page.html found.csv book.xls book.xlsx

# Prints, on one line and sorted, what Tab offers at the end of LINE. The
# words are split as bash splits them for completion: at spaces, and around
# each ':' and '=' (COMP_WORDBREAKS); a trailing space starts a new word.
offered() { # LINE
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$(sed -E 's/([:=]+)/ \1 /g' <<<"$line")"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  _gleanwell_cli "${COMP_WORDS[0]}" "$cur" "$prev" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd' '
}

failures=0
expect() { # LINE OFFERED
  local got
  got=$(offered "$1")
  if [ "$got" != "$2" ]; then
    echo "\"$1\" offers \"$got\", expected \"$2\""
    failures=$((failures + 1))
  fi
}

# A program whose help lists the values of an option, as "--format csv|jsonl".
cat >"$work/format-cli" <<'STUB'
#!/bin/sh
echo "  gleanwell-cli export [INPUT] [--format csv|jsonl] [-o FILE]"
STUB
chmod +x "$work/format-cli"

while IFS='|' read -r line expected; do
  expect "$line" "$expected"
done <<CASES
gleanwell-cli |dedup export harvest scan tidy verify
gleanwell-cli ve|verify
gleanwell-cli --|--help --version
gleanwell-cli harvest -|--contact-pages --format --host-delay --jobs --max-size --max-time --no-proxy --proxy --resume --stall --tidy --url --user-agent -j -o
gleanwell-cli harvest --tidy -o out.csv -|--contact-pages --format --host-delay --jobs --max-size --max-time --no-proxy --proxy --resume --stall --url --user-agent -j
gleanwell-cli harvest --url https://www.example.org/ --|--contact-pages --format --host-delay --jobs --max-size --max-time --no-proxy --proxy --resume --stall --tidy --user-agent
gleanwell-cli scan -|--format --tidy --url -o
gleanwell-cli tidy -|--format -o
gleanwell-cli dedup -|--external --format -o
gleanwell-cli verify -|--dns-server --format --mx --valid-only -o
gleanwell-cli verify --mx --dns-server |
gleanwell-cli export -|--text --xls --xlsx
gleanwell-cli export --xlsx book.xlsx -|
gleanwell-cli frobnicate -|
gleanwell-cli harvest si|sites.txt
gleanwell-cli scan --url https://www.example.org/ pa|page.html
gleanwell-cli tidy -o f|found.csv
gleanwell-cli dedup --external |book.xls book.xlsx found.csv page.html sites.txt sub
gleanwell-cli export --xls |book.xls sub
gleanwell-cli export --xlsx |book.xlsx sub
gleanwell-cli export --text b|book.xls book.xlsx
gleanwell-cli tidy --output=f|found.csv
gleanwell-cli export --xlsx=|book.xlsx sub
gleanwell-cli harvest --jobs=|
gleanwell-cli harvest --tidy=|
gleanwell-cli harvest --url |
gleanwell-cli harvest --max-time |
gleanwell-cli harvest --max-size |
gleanwell-cli harvest -j |
gleanwell-cli harvest --proxy |
gleanwell-cli harvest --host-delay |
gleanwell-cli harvest --contact-pages --h|--host-delay
$work/format-cli export --format |csv jsonl
$work/format-cli export --format j|jsonl
gleanwell-cli dedup --format jsonl -|--external -o
$program tidy --format |csv jsonl
$program verify --valid-only --format j|jsonl
$program tidy --format=j|jsonl
CASES

# Prints one line per difference between the completion and the help in
# HELPFILE; nothing when they agree.
differences() { # HELPFILE
  local command opt
  cli_help_parse "$1"
  local commands
  commands=$(offered "gleanwell-cli ")
  for command in $(missing_from "$help_commands" "$commands"); do
    echo "command $command is not offered"
  done
  for command in $(missing_from "$commands" "$help_commands"); do
    echo "command $command is offered, but --help does not know it"
  done
  local all=
  for command in $commands; do
    local options
    options=$(offered "gleanwell-cli $command -")
    all+=" $options"
    for opt in $(missing_from "${help_command_options[$command]:-}" "$options"); do
      echo "option $opt is not offered for $command"
    done
    for opt in $options; do
      cli_accepts "$program" "$command" "$opt" || echo "option $opt is offered for $command, which does not take it"
    done
  done
  for opt in $(missing_from "$help_options" "$all"); do
    echo "option $opt is not offered for any command"
  done
  for opt in $(missing_from "$all" "$help_options"); do
    echo "option $opt is offered, but --help does not list it"
  done
}

cd "$work"
cli_check_against_help "$program" "$work" "$completion" <<'CASES' || failures=$((failures + $?))
new-option|s/\[--tidy\] \[-o FILE\]/[--tidy] [--retries N] [-o FILE]/|option --retries is not offered for harvest
new-limit|s/^(  --stall SECONDS .*)/\1\n  --cookie FILE       the cookies to send/|option --cookie is not offered for any command
lost-option|/--stall SECONDS/d|option --stall is offered, but --help does not list it
moved-option|s/tidy \[INPUT\] \[-o FILE\]/tidy [INPUT] [--external FILE] [-o FILE]/|option --external is not offered for tidy
new-command|s/^(  gleanwell-cli tidy .*)/\1\n  gleanwell-cli merge [INPUT]/|command merge is not offered
lost-command|/^  gleanwell-cli scan /d|command scan is offered, but --help does not know it
continued-usage|s/^( +)(\[LIMITS\] \[--format csv.jsonl\])$/\1\2 [--valid-only]/|option --valid-only is not offered for harvest
CASES

[ $failures -eq 0 ] || exit 1
echo "the completion offers what --help lists"
