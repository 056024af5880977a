#!/usr/bin/env bash
# The manual page of every installed program: groff formats it without a
# warning, and it names every option that the program's --help lists. A
# program with subcommands (a "Subcommands:" list in its --help) has a
# subsection (.SS) for each, and the page names every option that
# "PROGRAM help SUBCOMMAND" lists.
#   man_pages.sh MAN_DIR PROGRAM_FILE...
# Exit status 77 (skipped) when groff is missing, or has only the devices
# of its base package (the default device ps comes with Debian's groff).
set -euo pipefail
man_dir=$1
shift
if ! command -v groff >/dev/null 2>&1 || ! groff -z </dev/null >/dev/null 2>&1; then
  echo "groff (with its ps device) is not installed: the manual pages are not checked"
  exit 77
fi
failed=0
names=()
# check_options HELP WHAT: every option in the help text HELP (given by
# WHAT) appears in $text, the page as formatted for $page.
check_options() {
  local option
  for option in $(grep -oE '(^|[ [|(,])--?[a-z][a-z0-9-]*' <<<"$1" | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u); do
    if ! grep -qF -- "$option" <<<"$text"; then
      echo "$page does not mention $option, which '$2' lists"
      failed=1
    fi
  done
}
for file in "$@"; do
  program=$(basename "$file")
  names+=("$program")
  page=$man_dir/$program.1
  for device in ps utf8; do
    if ! warnings=$(groff -man -ww -z -T"$device" "$page" 2>&1) || [[ -n $warnings ]]; then
      echo "$page (-T$device): groff warns:"
      echo "$warnings"
      failed=1
    fi
  done
  text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
  help=$("$file" --help)
  check_options "$help" "$program --help"
  subcommands=$(awk '/^Subcommands:/ { list = 1; next } list && !NF { exit } list { print $1 }' <<<"$help")
  for sub in $subcommands; do
    if ! grep -qE "^\.SS \"?$sub( |\"|$)" "$page"; then
      echo "$page has no subsection (.SS) for the subcommand $sub"
      failed=1
    fi
    check_options "$("$file" help "$sub")" "$program help $sub"
  done
done
if ((failed)); then exit 1; fi
echo "manual pages checked: ${names[*]}"
