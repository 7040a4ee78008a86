#!/usr/bin/env bash
# Checks the manual page of gleanwell-cli against `gleanwell-cli --help`, so
# the two cannot drift apart: the same commands, in the synopsis and each
# with a section; every option of the help with an entry on the page, each
# command's in its section; every option of a section taken by the program
# for that command; no option on the page that the program does not know;
# the same exit codes.
# Then checks that helps edited as a program would drift are caught.
# Usage: manpage_check.sh PROGRAM PAGE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cli_help.sh"
program=$1
page=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The page as text: roff's "\-" as "-", no font changes, no comments.
grep -v '^\.\\"' "$page" | sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/\\f\[[^]]*\]//g; s/\\\(..//g' >"$work/page"
# The lines of one section (.SH NAME) of the page.
page_section() { # NAME
  awk -v name="$1" '/^\.SH / {inside = ($0 == ".SH " name); next} inside' "$work/page"
}
# What the page documents, read once.
page_commands=$(page_section COMMANDS | sed -nE 's/^\.SS ([a-z][a-z-]*).*/\1/p')
synopsis_commands=$(page_section SYNOPSIS | sed -nE 's/^\.B gleanwell-cli ([a-z][a-z-]*)$/\1/p')
page_options=$(cli_options_in <"$work/page")
# The options with an entry of their own: named on the line after a .TP.
entries() { awk '/^\.TP/ {if ((getline line) > 0) print line}' | cli_options_in; }
page_entries=$(entries <"$work/page")
page_codes=$(page_section "EXIT STATUS" | sed -nE 's/^\.B ([0-9]+)$/\1/p')
# The options with an entry in each command's subsection (.SS command ...) of COMMANDS.
declare -A section_options=()
for command in $page_commands; do
  section_options[$command]=$(page_section COMMANDS |
    awk -v name="$command" '/^\.SS / {split($0, w, " "); inside = (w[2] == name); next} inside' | entries)
done

# Prints one line per difference between the page and the help in HELPFILE;
# nothing when they agree.
differences() { # HELPFILE
  local command opt code
  cli_help_parse "$1"
  local commands=$help_commands options=$help_options

  for command in $(missing_from "$commands" "$page_commands"); do
    echo "command $command has no section under COMMANDS"
  done
  for command in $(missing_from "$page_commands" "$commands"); do
    echo "the page has a section for $command, which --help does not know"
  done
  for command in $(missing_from "$commands" "$synopsis_commands"); do
    echo "command $command is not in the SYNOPSIS"
  done
  for command in $(missing_from "$synopsis_commands" "$commands"); do
    echo "the SYNOPSIS has $command, which --help does not know"
  done
  for opt in $(missing_from "$options" "$page_options"); do
    echo "option $opt is not on the page"
  done
  for opt in $(missing_from "$options" "$page_entries"); do
    echo "option $opt has no entry on the page"
  done
  for opt in $(missing_from "$page_options" "$options"); do
    # --help and --version are not in the help's text, but the program answers them.
    cli_answers_alone "$program" "$opt" || echo "the page has option $opt, which --help does not know"
  done
  for command in $commands; do
    local section=${section_options[$command]:-}
    for opt in $(missing_from "${help_command_options[$command]:-}" "$section"); do
      echo "option $opt of $command has no entry in its section"
    done
    for opt in $section; do
      cli_accepts "$program" "$command" "$opt" || echo "the section of $command has $opt, which $command does not take"
    done
  done

  local codes=$help_codes
  [ -n "$codes" ] || echo "--help lists no exit codes"
  for code in $(missing_from "$codes" "$page_codes"); do
    echo "exit code $code is not under EXIT STATUS"
  done
  for code in $(missing_from "$page_codes" "$codes"); do
    echo "EXIT STATUS has $code, which --help does not list"
  done
}

# Then the check itself: a help that drifted from the page, as when an option
# or a command is added or removed, must not pass.
failures=0
cli_check_against_help "$program" "$work" "$page" <<'CASES' || failures=$?
new-option|s/\[--tidy\] \[-o FILE\]/[--tidy] [--retries N] [-o FILE]/|option --retries is not on the page
new-limit|s/^(  --stall SECONDS .*)/\1\n  --cookie FILE       the cookies to send/|option --cookie is not on the page
lost-option|/--stall SECONDS/d|the page has option --stall, which --help does not know
moved-option|s/tidy \[INPUT\] \[-o FILE\]/tidy [INPUT] [--external FILE] [-o FILE]/|option --external of tidy has no entry in its section
new-command|s/^(  gleanwell-cli tidy .*)/\1\n  gleanwell-cli merge [INPUT]/|command merge has no section under COMMANDS
lost-command|/^  gleanwell-cli scan /d|the page has a section for scan, which --help does not know
new-exit-code|s/^130 cancelled/3 network down, 130 cancelled/|exit code 3 is not under EXIT STATUS
continued-usage|s/^( +)(\[LIMITS\] \[--format csv.jsonl\])$/\1\2 [--external FILE]/|option --external of harvest has no entry in its section
CASES

[ $failures -eq 0 ] || exit 1
echo "the manual page and --help agree"
