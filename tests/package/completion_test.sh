#!/usr/bin/env bash
# The bash completion as bash-completion loads it for a command line:
#   completion_test.sh COMPLETION_FILE TQCTL TQ_SIM
# `complete -p` names its functions for both programs, and each line below
# is offered what the programs' help and `tqctl areas` list.
set -euo pipefail
completion=$1 tqctl=$2 tq_sim=$3
bash_completion=/usr/share/bash-completion/bash_completion
test -r "$bash_completion" || { echo "completion test: $bash_completion is missing (bash-completion)" >&2; exit 1; }

bash --norc --noprofile -s "$completion" "$tqctl" "$tq_sim" <<'SCRIPT'
set -uo pipefail
shopt -s extglob progcomp
source /usr/share/bash-completion/bash_completion
source "$1"
tqctl=$2 tq_sim=$3
failed=0
for program in tqctl tq_sim; do
  complete -p "$program" | grep -q -- "-F _" || { echo "completion test: no completion for $program"; failed=1; }
done

# offers "WORDS..." EXPECTED...: the words bash would offer at the end of the
# command line WORDS (a trailing empty word completes a new one) contain
# every EXPECTED word; "-" before one means it must not be offered.
offers() {
  local line=$1 function
  shift
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  function=$(complete -p "$(basename "${COMP_WORDS[0]}")" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  COMPREPLY=()
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local offered=" ${COMPREPLY[*]} " word
  for word in "$@"; do
    if [[ $word == -?* && $word != --* ]]; then
      [[ $offered != *" ${word#-} "* ]] && continue
    elif [[ $offered == *" $word "* ]]; then
      continue
    fi
    echo "completion test: '${line/#$tqctl/tqctl}' offers [${COMPREPLY[*]}], expected $word"
    failed=1
  done
}

offers "$tqctl " get set watch axis areas
offers "$tqctl --tcp 127.0.0.1:1502 " get set watch axis
offers "$tqctl --" --tcp --rtu --unit --json --verbose --timeout --version --help
offers "$tqctl --parity " none odd even
offers "$tqctl get " X Y M D R C VD TS
offers "$tqctl set " Y M D R -X -TS -T -C
offers "$tqctl watch --" --interval --int32 --unsigned --count --csv
offers "$tqctl axis " count 0 11
offers "$tqctl axis 0 " move-abs move-inc move-vel home jog stop preset reverse enable
offers "$tqctl axis 0 move-abs 100 --" --speed --acc --dec --wait
offers "$tqctl axis 0 jog " + -
offers "$tqctl axis 2 enable " on off
offers "$tq_sim --" --port --rtu --trace --exception --hold-reply --help --version
offers "$tq_sim --parity " N E O
exit $failed
SCRIPT
echo "completion: tqctl and tq_sim offer their commands, options and values"
