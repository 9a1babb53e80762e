#!/usr/bin/env bash
# Runs lumeter in a real terminal (tmux) and types at it: Tab completes a
# bitmap's name; the arrow keys recall the file names of the same run at a
# file name prompt, not the letter answers typed in between; a name pasted
# from a file manager (quoted, with a blank after it, or with backslash
# escapes) or typed with ~/ opens, and the messages and the report show the
# name that opened; and Ctrl-D at the input prompt ends the run with status 0.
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
cp "$examples/spectrum.bmp" "$work/frame 1.bmp"

# The sanitizers' settings reach the program through the terminal's command.
tmux new-session -d -s "$session" -x 100 -y 50 \
  "cd '$work' && HOME='$work' LSAN_OPTIONS='${LSAN_OPTIONS:-}' '$lumeter'; echo \$? > '$work/status'; sleep 60"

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

# wait_for_prompt TEXT: until the line being edited, the last on the screen,
# is TEXT (tmux leaves the blanks at the end of a line out).
wait_for_prompt() {
  local want=${1%"${1##*[! ]}"}
  for _ in $(seq 400); do
    [ "$(screen | sed '/^$/d' | tail -n 1)" = "$want" ] && return 0
    sleep 0.05
  done
  echo "the line being edited is not '$want'; the screen:"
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
# Up at the file name prompt: the name typed first, not the n, t and c since.
pass 2 Up r "Row Number"

# A name dragged from a file manager, into a report file: the header names
# the file that opened.
wait_for "Input file name (leave blank to quit):" 3
tmux send-keys -t "$session" -l "'$work/frame 1.bmp' "
tmux send-keys -t "$session" Enter
wait_for "File: $work/frame 1.bmp" 1
tmux send-keys -t "$session" c Enter t Enter n Enter
tmux send-keys -t "$session" -l "report.txt"
tmux send-keys -t "$session" Enter n Enter i Enter
wait_for "Data successfully written to file report.txt" 1
[ "$(head -n 1 "$work/report.txt")" = "Image file name: $work/frame 1.bmp" ] ||
  { echo "the report's header: $(head -n 1 "$work/report.txt")"; exit 1; }

# Backslash escapes and ~/ (HOME is the work folder); then a name that opens
# in no reading, which the error shows as it was typed.
wait_for "Input file name (leave blank to quit):" 4
tmux send-keys -t "$session" -l '~/frame\ 1.bmp'
tmux send-keys -t "$session" Enter
wait_for "File: $work/frame 1.bmp" 2
tmux send-keys -t "$session" r Enter t Enter n Enter Enter
wait_for "Input file name (leave blank to quit):" 5
tmux send-keys -t "$session" -l "'nowhere 1.bmp' "
tmux send-keys -t "$session" Enter
wait_for "Error. Could not open file 'nowhere 1.bmp'" 1

# The file names of the run, newest first, as used: the failed one as typed,
# the escaped one as it opened, the report file, the pasted one as it opened,
# the completed name twice. The blank answers (the screen) and the letters
# are not among them.
recalled=("'nowhere 1.bmp' " "$work/frame 1.bmp" "report.txt" "$work/frame 1.bmp"
          "laser-spot.bmp" "laser-spot.bmp")
wait_for "Input file name (leave blank to quit):" 6
for i in "${!recalled[@]}"; do
  tmux send-keys -t "$session" Up
  wait_for_prompt "Input file name (leave blank to quit): ${recalled[$i]}"
done
tmux send-keys -t "$session" C-u
tmux send-keys -t "$session" C-d
for _ in $(seq 400); do [ -s "$work/status" ] && break; sleep 0.05; done
status=$(cat "$work/status" 2>/dev/null || echo none)
if [ "$status" != 0 ]; then
  echo "exit status $status, not 0; the screen:"
  screen
  exit 1
fi
echo "line editing: completion, recall and end of input work"
