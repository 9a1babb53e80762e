#!/usr/bin/env bash
# The progress line of a batch at a real terminal (tmux): drawn on standard
# error when standard output carries no report (the reports go to -o DIR/,
# or standard output is not the terminal), not drawn when the reports come
# to the terminal, nor with -q. Every byte the terminal is sent is logged
# (tmux pipe-pane), so that a line drawn and taken away again is seen.
#   progress_line.sh LUMETER EXAMPLES_DIR
set -euo pipefail
lumeter=$(realpath "$1")
examples=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }

work=$(mktemp -d)
session=lumeter-progress-$$
cleanup() { tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for i in $(seq -w 1 12); do cp "$examples/laser-spot.bmp" "$work/frame-$i.bmp"; done

# at_terminal NAME COMMAND: runs COMMAND in $work at a terminal of its own,
# its every byte logged into $work/NAME.log; waits for it to end.
at_terminal() {
  local name=$1 command=$2
  rm -f "$work/go" "$work/status"
  tmux new-session -d -s "$session" -x 200 -y 20 \
    "cd '$work' && while [ ! -e go ]; do sleep 0.02; done; $command; echo \$? > status; sleep 30"
  tmux pipe-pane -t "$session" -o "cat >> '$work/$name.log'"
  touch "$work/go"
  for _ in $(seq 600); do
    [ -s "$work/status" ] && break
    sleep 0.05
  done
  [ -s "$work/status" ] || { echo "$name: the run did not end"; exit 1; }
  sleep 0.2
  tmux kill-session -t "$session"
  [ "$(cat "$work/status")" = 0 ] || { echo "$name: status $(cat "$work/status")"; exit 1; }
}

failures=0
expect() {  # expect NAME shown|none
  local drawn=none
  grep -aq "lumeter: [0-9]*/12 " "$work/$1.log" && drawn=shown
  if [ "$drawn" != "$2" ]; then
    echo "$1: progress line $drawn, $2 wanted; the terminal got:"
    cat -v "$work/$1.log" | head -c 2000
    echo
    failures=$((failures + 1))
  fi
}

at_terminal to-directory "'$lumeter' -j 1 -o out/ frame-*.bmp"
expect to-directory shown
at_terminal redirected "'$lumeter' -j 1 -c -f csv frame-*.bmp > all.csv"
expect redirected shown
at_terminal on-terminal "'$lumeter' -j 1 -c -f csv frame-*.bmp"
expect on-terminal none
at_terminal quiet "'$lumeter' -q -j 1 -o quiet/ frame-*.bmp"
expect quiet none
((failures == 0)) || exit 1
echo "progress line: ok"
