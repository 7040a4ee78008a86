# bash completion for gleanwell-cli                        -*- shell-script -*-
#
# Loaded on demand by bash-completion. tests/completion_check.sh checks the
# commands and options below against `gleanwell-cli --help` and against what
# the program accepts for each command.

# The options each command takes.
_gleanwell_cli_options()
{
    case $1 in
        harvest) echo "--url --tidy -o --format -j --jobs --user-agent --proxy --no-proxy --max-time --max-size --stall --contact-pages --host-delay --resume" ;;
        scan) echo "--url --tidy -o --format" ;;
        tidy) echo "-o --format" ;;
        dedup) echo "--external -o --format" ;;
        verify) echo "--valid-only --mx --dns-server -o --format" ;;
        export) echo "--text --xls --xlsx" ;;
    esac
}

# The values an option takes when `--help` lists them as "--option a|b|c".
_gleanwell_cli_option_values()
{
    local program=$1 option=$2 word
    # Only an option's own name goes into the pattern below.
    [[ $option =~ ^--?[a-z][a-z0-9-]*$ ]] || return 0
    # Each list once, though the help may show it on the line of every command.
    for word in $("$program" --help 2>/dev/null | grep -oE -- "$option [a-z0-9|]+\|[a-z0-9]+" 2>/dev/null | sort -u); do
        [[ $word == "$option" ]] || printf '%s\n' ${word//|/ }
    done
}

_gleanwell_cli()
{
    local cur prev words cword split
    # "--option=value" is completed as "--option value" is (-s).
    _init_completion -s -n : || return

    local commands="harvest scan tidy dedup verify export"
    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local command=${words[1]}
    [[ " $commands " == *" $command "* ]] || return

    case $prev in
        -o | --output | --external | --text)
            _filedir
            return
            ;;
        --xls)
            _filedir xls
            return
            ;;
        --xlsx)
            _filedir xlsx
            return
            ;;
        --url | --max-time | --max-size | --stall | -j | --jobs | --user-agent | --proxy | --dns-server | --host-delay)
            # An address, a number, a text: nothing to offer.
            return
            ;;
        -*)
            local values
            values=$(_gleanwell_cli_option_values "${words[0]}" "$prev")
            if [[ -n $values ]]; then
                COMPREPLY=($(compgen -W "$values" -- "$cur"))
                return
            fi
            ;;
    esac

    # An option that takes no value takes none after "=" either.
    $split && return

    if [[ $cur == -* ]]; then
        # Each option once; export takes exactly one of its three.
        local option offered=() given=" ${words[*]:2:cword-2} "
        for option in $(_gleanwell_cli_options "$command"); do
            [[ $given == *" $option "* ]] && continue
            if [[ $command == export && $given =~ \ --(text|xlsx?)\  ]]; then
                continue
            fi
            offered+=("$option")
        done
        COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
        return
    fi

    # LISTFILE, PAGEFILE or INPUT.
    _filedir
} &&
    complete -F _gleanwell_cli gleanwell-cli
