# What `gleanwell-cli --help` says the program takes, and what it accepts.
# Sourced by manpage_check.sh and completion_check.sh. The help is read from
# a file, so that a check can also be run against an edited help.

# Options as they are written in running text: "-o", "--max-size", but not
# the "-C" of "Ctrl-C" or the "-mail" of "e-mail". One a line, sorted.
cli_options_in() {
  awk '{
    line = $0
    while (match(line, /(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*/)) {
      option = substr(line, RSTART, RLENGTH)
      sub(/^[^-]*/, "", option)
      print option
      line = substr(line, RSTART + RLENGTH)
    }
  }' | sort -u
}

# Reads HELPFILE into
#   help_commands          the commands: the word after the program's name on the usage lines
#   help_options           every option the help names
#   help_command_options   the options on the usage line of each command (and
#                          on the indented lines that carry it on)
#   help_codes             the exit codes: "Exit codes: 0 done, 1 a file ..., 130 cancelled"
cli_help_parse() { # HELPFILE
  help_commands= help_options= help_codes=
  declare -gA help_command_options=()
  local kind first second
  while read -r kind first second; do
    case $kind in
      command) help_commands+=" $first" ;;
      option) help_options+=" $first" ;;
      command-option) help_command_options[$first]+=" $second" ;;
      code) help_codes+=" $first" ;;
    esac
  done < <(awk '
    function options(line, command,    option) {
      while (match(line, /(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*/)) {
        option = substr(line, RSTART, RLENGTH)
        sub(/^[^-]*/, "", option)
        print "option", option
        if (command != "") print "command-option", command, option
        line = substr(line, RSTART + RLENGTH)
      }
    }
    /^Exit codes:/ { codes = 1; sub(/^Exit codes:/, "") }
    /^$/ { codes = 0 }
    codes {
      line = $0
      while (match(line, /(^|[ ,])[0-9]+ [a-z]/)) {
        code = substr(line, RSTART, RLENGTH)
        gsub(/[^0-9]/, "", code)
        print "code", code
        line = substr(line, RSTART + RLENGTH)
      }
    }
    {
      # A usage line may go on below, indented, with more of its options.
      if (continued != "" && $0 ~ /^ +\[/) {
        command = continued
      } else {
        command = ""
        if (match($0, /gleanwell-cli [a-z][a-z-]*/)) {
          command = substr($0, RSTART + 14, RLENGTH - 14)
          print "command", command
        }
      }
      continued = command
      options($0, command)
    }' "$1")
}

# Whether the program takes OPTION for COMMAND: a missing value is fine, an
# unknown option is not. Standard input is empty, so nothing waits. The
# answers are kept: the program is asked once for each pair.
declare -A cli_accepted=()
cli_accepts() { # PROGRAM COMMAND OPTION
  local key="$1 $2 $3" err
  if [ -z "${cli_accepted[$key]:-}" ]; then
    err=$(cd "${TMPDIR:-/tmp}" && timeout 60 "$1" "$2" "$3" </dev/null 2>&1 >/dev/null) || true
    if [[ $err == *"unknown option"* ]]; then cli_accepted[$key]=no; else cli_accepted[$key]=yes; fi
  fi
  [ "${cli_accepted[$key]}" = yes ]
}

# Whether the program answers OPTION given alone, with status 0 (--help,
# --version). Kept like the answers above.
declare -A cli_answered=()
cli_answers_alone() { # PROGRAM OPTION
  local key="$1 $2"
  if [ -z "${cli_answered[$key]:-}" ]; then
    if "$1" "$2" </dev/null >/dev/null 2>&1; then cli_answered[$key]=yes; else cli_answered[$key]=no; fi
  fi
  [ "${cli_answered[$key]}" = yes ]
}

# Prints the words of the first list missing from the second, each once.
missing_from() { # LIST LIST
  local -A have=()
  local word
  for word in $2; do have[$word]=1; done
  for word in $1; do
    [ -n "${have[$word]:-}" ] || echo "$word"
    have[$word]=1
  done
}

# Compares what is checked with PROGRAM's own --help through the caller's
# `differences HELPFILE` (one line per difference), then with helps edited as
# the program would drift: each line on standard input is NAME|SED-EDIT|the
# difference that must be found. Works in WORKDIR; prints what went wrong and
# returns the number of failures.
cli_check_against_help() { # PROGRAM WORKDIR WHAT
  local program=$1 work=$2 what=$3 failures=0 name edit expected
  "$program" --help >"$work/help"
  differences "$work/help" >"$work/found"
  if [ -s "$work/found" ]; then
    echo "$what and $program --help differ:"
    sed 's/^/  /' "$work/found"
    failures=$((failures + 1))
  fi
  while IFS='|' read -r name edit expected; do
    sed -E "$edit" "$work/help" >"$work/help.$name"
    if cmp -s "$work/help" "$work/help.$name"; then
      echo "the edit \"$name\" changed nothing in the help: update it to the help's new layout"
      failures=$((failures + 1))
      continue
    fi
    differences "$work/help.$name" >"$work/found.$name"
    if ! grep -qxF "$expected" "$work/found.$name"; then
      echo "a help with $name was not caught: expected \"$expected\", found:"
      sed 's/^/  /' "$work/found.$name"
      failures=$((failures + 1))
    fi
  done
  return $failures
}
