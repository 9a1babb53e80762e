#!/usr/bin/env bash
# Runs lumeter in a real terminal (tmux) and types at it: Tab completes a
# bitmap's name, the arrow keys recall an earlier answer of the same run, and
# Ctrl-D at the input prompt ends the run with status 0.
#   line_editing.sh LUMETER EXAMPLES_DIR
set -euo pipefail
lumeter=$1
examples=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }

work=$(mktemp -d)
session=lumeter-test-$$
cleanup() { tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cp "$examples/double-slit.bmp" "$examples/laser-spot.bmp" "$work/"

# The sanitizers' settings reach the program through the terminal's command.
tmux new-session -d -s "$session" -x 100 -y 50 \
  "cd '$work' && LSAN_OPTIONS='${LSAN_OPTIONS:-}' '$lumeter'; echo \$? > '$work/status'; sleep 60"

screen() { tmux capture-pane -t "$session" -p -S -5000; }
# wait_for TEXT COUNT: until the screen shows TEXT at least COUNT times.
wait_for() {
  for _ in $(seq 400); do
    [ "$(screen | grep -cF -- "$1" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "never saw '$1' $2 times; the screen:"
  screen
  exit 1
}

# pass N KEYS... MODE HEADING: the Nth pass, its file name typed with KEYS,
# then totals of MODE on the screen, whose table starts with HEADING.
pass() {
  local n=$1 mode=${*: -2:1} heading=${*: -1}
  wait_for "Input file name (leave blank to quit):" "$n"
  tmux send-keys -t "$session" "${@:2:$#-3}"
  wait_for "Input file name (leave blank to quit): laser-spot.bmp" "$n"
  tmux send-keys -t "$session" Enter
  wait_for "File: laser-spot.bmp" "$n"
  tmux send-keys -t "$session" "$mode" Enter t Enter n Enter Enter
  wait_for "$heading" 1
}

pass 1 las Tab c "Column Number"
# Back through n, t and c to the file name typed first.
pass 2 Up Up Up Up r "Row Number"
wait_for "Input file name (leave blank to quit):" 3

tmux send-keys -t "$session" C-d
for _ in $(seq 400); do [ -s "$work/status" ] && break; sleep 0.05; done
status=$(cat "$work/status" 2>/dev/null || echo none)
if [ "$status" != 0 ]; then
  echo "exit status $status, not 0; the screen:"
  screen
  exit 1
fi
echo "line editing: completion, recall and end of input work"
