#!/usr/bin/env bash
# The man page of brackwater-fetch and its --help list the same options, both
# ways: every long and short option of the help's option lines is a tag of
# the man page's OPTIONS section, and every option tagged there is in the
# help. Usage: man_options.sh BRACKWATER-FETCH MAN-PAGE
set -euo pipefail
tool=$1 page=$2

# Options in a piece of text: "-x" or "--long-name" standing on their own.
options() { grep -oE '(^|[^[:alnum:]-])--?[[:alnum:]][[:alnum:].-]*' | sed 's/^[^-]*//' | sort -u; }

help_text=$("$tool" --help)
# The help's option lines start with blanks and a "-"; the description begins
# after the next run of two or more blanks.
from_help=$(printf '%s\n' "$help_text" | grep -E '^ {2,}-' | sed -E 's/^ +//; s/ {2,}.*//' | options)

# The man page's OPTIONS section: the tag line after each .TP, with roff's
# "\-" read as "-" and font changes dropped.
from_man=$(awk '/^\.SH /{in_options = ($2 == "OPTIONS")} in_options && tag {print; tag = 0} in_options && /^\.TP/{tag = 1}' "$page" |
  sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/\\\(.{2}//g' | options)

[ -n "$from_help" ] || { echo "no options found in the output of $tool --help"; exit 1; }
[ -n "$from_man" ] || { echo "no options found in the OPTIONS section of $page"; exit 1; }

status=0
only_help=$(comm -23 <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_man"))
only_man=$(comm -13 <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_man"))
if [ -n "$only_help" ]; then
  echo "in --help but not in the man page:" $only_help; status=1
fi
if [ -n "$only_man" ]; then
  echo "in the man page but not in --help:" $only_man; status=1
fi
[ $status = 0 ] && echo "$(printf '%s\n' "$from_help" | wc -l) options, the same in both"
exit $status
