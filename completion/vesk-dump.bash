# bash completion for vesk-dump                            -*- shell-script -*-
#
# Installed as share/bash-completion/completions/vesk-dump, where
# bash-completion loads it the first time vesk-dump is completed.

_vesk_dump() {
  local cur prev words cword
  # Keep "-header=tr" as one word; readline still replaces only the part
  # after the "=".
  _init_completion -n = || return

  # Options end at the first word that is not an option (everything after it
  # is ignored by vesk-dump), at "--", and at a lone "-".
  local i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -file | --file | -pos | --pos | -limit | --limit)
        ((i++)) # the next word is the value, whatever it looks like
        ;;
      -- | - | [!-]* | '') return ;;
    esac
  done

  case $prev in
    -file | --file | -pos | --pos)
      _filedir
      return
      ;;
    -limit | --limit)
      return
      ;;
  esac

  # The value after "=": readline replaces only that part when "=" breaks
  # words, the whole word otherwise.
  local name=${cur%%=*} value=${cur#*=} keep=
  [[ $COMP_WORDBREAKS == *=* ]] || keep="$name="
  case $cur in
    -header=* | --header=* | -pretty=* | --pretty=*)
      COMPREPLY=($(compgen -P "$keep" -W 'true false' -- "$value"))
      return
      ;;
    -file=* | --file=* | -pos=* | --pos=*)
      cur=$value
      _filedir
      if [[ -n $keep ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$keep}")
      fi
      return
      ;;
    -limit=* | --limit=*)
      return
      ;;
  esac

  # One dash is the usual spelling; a word begun with two keeps them.
  case $cur in
    --*) COMPREPLY=($(compgen -W '--file --header --limit --pos --pretty --help' -- "$cur")) ;;
    -* | '') COMPREPLY=($(compgen -W '-file -header -limit -pos -pretty -h' -- "$cur")) ;;
  esac
} && complete -F _vesk_dump vesk-dump

# ex: filetype=sh
