# shellcheck shell=bash
# records [file]: the records of a log file (by default $log; lines before
# its first record are skipped), one a line: "LEVEL<TAB>time<TAB>message",
# the message's line feeds as "\n" and the padding after it dropped. Shared
# by the end-to-end tests and the board test.
records() {
  local file=${1:-$log}
  [ -f "$file" ] || return 0
  local esc=$'\e' line level='' time='' msg='' have=0
  local re="^${esc}\[[0-9]+m([A-Z ]{4})${esc}\[0m\[([^]]*)\] (.*)$"
  flush() {
    if [ "$have" = 1 ]; then
      msg=${msg%"${msg##*[! ]}"}
      printf '%s\t%s\t%s\n' "$level" "$time" "${msg//$'\n'/\\n}"
    fi
  }
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ $re ]]; then
      flush
      level=${BASH_REMATCH[1]} time=${BASH_REMATCH[2]} msg=${BASH_REMATCH[3]} have=1
    else
      msg+=$'\n'$line
    fi
  done < <(sed -n "/^${esc}\[[0-9]*m/,\$p" "$file")  # from the first record on
  flush
}
