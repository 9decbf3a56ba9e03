#!/bin/sh
# Runs fork_wait and fork_pids on this terminal, through a pipe, through a
# pipe with their output line-buffered, under strace, and changed in one
# place each, and says after each run what to notice and why; what it says
# of a run's outcome is chosen from what that run printed. On a terminal it
# waits for Enter wherever the next run would push unread lines off the
# screen. With --lesson it asks before each run what the learner expects,
# then says whether they were right.
# Usage: demo.sh [--lesson] FORK_WAIT FORK_PIDS HELPERS
# HELPERS is the folder of the demo's own programs (demo/CMakeLists.txt).
lesson=false
if [ "$1" = --lesson ]; then
	lesson=true
	shift
fi
fork_wait=$1
fork_pids=$2
helpers=$3
fork_wait_exit=$helpers/fork_wait_exit
fork_pids_fflush=$helpers/fork_pids_fflush
fork_pids_setvbuf=$helpers/fork_pids_setvbuf
fork_pids__exit=$helpers/fork_pids__exit
if [ -t 1 ]; then terminal=true; else terminal=false; fi

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' HUP INT TERM
out=$scratch/out     # a run's output
part=$scratch/part   # a section, until it is shown
log=$scratch/log     # strace's record of a run
facts=$scratch/facts # what calls found in it

# cmake --workflow runs its steps with standard input on /dev/null: the
# input that counts is then the workflow's own, found through /proc up the
# chain of the build that runs this script.
workflow_input() {
	pid=$PPID
	while [ -r "/proc/$pid/cmdline" ]; do
		case $(tr '\0' ' ' <"/proc/$pid/cmdline") in
		*cmake\ --workflow\ *)
			[ -t 0 ] 2>/dev/null <"/proc/$pid/fd/0" || return
			echo "/proc/$pid/fd/0"
			return
			;;
		*sh\ -c\ * | *ninja\ * | *cmake\ --build\ *) ;;
		*) return 1 ;;
		esac
		pid=$(awk '$1 == "PPid:" { print $2 }' "/proc/$pid/status")
	done
	return 1
}

# Whether someone can answer: the output is a terminal and so is the input,
# this script's own or the workflow's, which input then names.
answerable=false
input=
used=0 # lines on the screen since the last pause
if $terminal; then
	if [ -t 0 ]; then
		answerable=true
	elif input=$(workflow_input); then
		answerable=true
		# The workflow's step banners and CMake's three configure lines.
		used=8
	fi
fi
rows=$(stty size <&1 2>/dev/null)
rows=${rows%% *}
case $rows in
'' | *[!0-9]* | 0) rows=24 ;;
esac

answer_line() {
	if [ -n "$input" ]; then
		read -r answer <"$input"
	else
		read -r answer
	fi
}

# Shows the section in $part, after a pause where it would push lines not
# yet read off the screen: what stood since the last pause, this section
# and the prompt fill it at most. The lesson's questions are its pauses.
flush() {
	lines=$(awk 'END { print NR }' "$part")
	if $answerable && ! $lesson && [ $((used + lines + 1)) -gt "$rows" ]; then
		printf 'Press Enter to go on. '
		answer_line
		used=0
	fi
	cat "$part"
	used=$((used + lines))
}

# A reading: its sentences as one paragraph, in lines that 80 columns hold,
# the first after "->".
say() {
	printf '%s\n' "$*" | awk '{
		n = split($0, words, " ")
		line = ""
		for (i = 1; i <= n; i++) {
			if (line != "" && length(line) + 1 + length(words[i]) > 77) {
				print (shown++ ? "   " : "-> ") line
				line = ""
			}
			line = line == "" ? words[i] : line " " words[i]
		}
		if (line != "")
			print (shown++ ? "   " : "-> ") line
	}'
}

# Why a command cannot run here; nothing if it can.
missing() {
	tool=${1%% *}
	case $tool in
	\"*) return 1 ;;
	esac
	command -v "$tool" >/dev/null 2>&1 && return 1
	case $tool in
	strace) where="Debian: apt install strace" ;;
	*) where="it comes with GNU coreutils" ;;
	esac
	echo "skipped: $tool is not installed ($where)."
}

# A section's heading, the command with each "$variable" in it by its
# name; then that same text runs, and its output is kept in $out and
# shown. With "terminal", its output is this terminal, where there is one:
# there it goes through ontty, which lets the demo read it. False if the
# command cannot run here, saying why.
show() {
	printf '== %s\n' "$(printf '%s\n' "$1" | awk '{ gsub(/"\$?/, ""); print }')"
	if why=$(missing "$1"); then
		say "$why"
		return 1
	fi
	if [ "$2" = terminal ] && $terminal; then
		eval "\"\$helpers/ontty\" $1 | cat >\"\$out\""
	else
		eval "$1" >"$out"
	fi
	cat "$out"
}

# The lesson's question before a run, and the answer, kept for verdict:
# survive, whether the child's line gets out; lines, how many it prints;
# first, which process writes first. Nothing is asked of a run that cannot
# be made here.
ask() {
	$lesson || return 0
	missing "$2" >/dev/null && return 0
	asked=$1
	case $1 in
	survive) printf "Will the child's line get out? [y/n] " ;;
	lines) printf 'How many lines will it print? ' ;;
	first) printf 'Which process writes first, child or parent? [c/p] ' ;;
	esac
	if ! answer_line; then
		printf '\nNo answer: the lesson ends here.\n'
		exit 0
	fi
}

# In the lesson, the learner's answer against what the run did: its truth
# in the answer's terms (y or n, a count, c or p) and in words.
verdict() {
	$lesson || return 0
	case $asked in
	lines)
		case $answer in
		'' | *[!0-9]*) said= ;;
		*) said=$(printf '%s\n' "$answer" | awk '{ print $1 + 0 }') ;;
		esac
		;;
	*) said=$(printf '%.1s' "$answer" | tr 'YNCP' 'yncp') ;;
	esac
	asked_count=$((asked_count + 1))
	if [ "$said" = "$1" ]; then
		right=$((right + 1))
		echo "You said $answer: right, $2."
	else
		echo "You said $answer: not so, $2."
	fi
}
asked_count=0
right=0

# Of fork_wait's output: how many lines the child and the parent printed,
# whether the child's came first, and the code that the parent reports.
wait_facts() {
	eval "$(awk '
	/^\[figlio\]/ { child++; if (!parent) child_first = 1 }
	/^\[genitore\]/ { parent++; code = $4 }
	END {
		printf "child=%d parent=%d child_first=%d code=%d lines=%d\n",
		    child, parent, child_first, code, NR
	}' "$out")"
}

# Of fork_pids' output, or a variant's: how many lines, opening lines,
# child's and parent's lines; whether the child's came first; the parent's
# own parent.
pids_facts() {
	eval "$(awk '
	/^all.inizio sono il processo genitore/ { opening++ }
	/^sono il processo figlio/ { child++; if (!parent) child_first = 1 }
	/^sono il processo genitore/ { parent++; grandparent = $NF }
	END {
		printf "lines=%d opening=%d child=%d parent=%d child_first=%d",
		    NR, opening, child, parent, child_first
		printf " grandparent=%d\n", grandparent
	}' "$out")"
}

# What a run under stdbuf that printed nothing shows: the program never
# started, its C library unable to load what stdbuf preloads.
stdbuf_refused="Here nothing came out: stdbuf works by preloading a library made for GNU's C library, which this program's C library could not load."

# The child's line as the run showed it, in the lesson's terms (survived)
# and in words (child_said); the words for its return where the run before
# lost it may be given.
child_line() {
	if [ "$child" -gt 0 ]; then
		survived=y
		child_said="the child's line ${1:-got out}"
	else
		survived=n
		child_said="the child's line is lost"
	fi
}

# Which of the run's own two lines came first, in words; nothing where it
# lacks one.
first_line() {
	if [ "$child" -eq 0 ] || [ "$parent" -eq 0 ]; then
		return
	elif [ "$child_first" = 1 ]; then
		echo "the child's first"
	else
		echo "the parent's first"
	fi
}

# The opening line as many times as the run showed it.
opening_line() {
	case $opening in
	1) echo "the opening line once" ;;
	2) echo "the opening line twice" ;;
	*) echo "the opening line $opening times" ;;
	esac
}

# The calls in strace's log that tell the story, each named for the process
# that made it; a write as the call and its count, then the bytes it wrote,
# a line to a line. What they show is left in $facts, for the shell: how
# many writes each process made and what their bytes add up to, which
# wrote first, whether the parent wrote only after wait4 and as it ended,
# and the parent's own parent as its line names it. False if the log holds
# none.
calls() {
	awk -v facts="$facts" '
	{
		pid = $1
		call = $0
		sub(/^[0-9]+ +/, "", call)
		if (parent == "")
			parent = pid
	}
	# A call that another process interrupts is told in two halves.
	call ~ / <unfinished \.\.\.>$/ {
		sub(/ <unfinished \.\.\.>$/, "", call)
		held[pid] = call
		next
	}
	call ~ /^<\.\.\. [a-z0-9_]+ resumed>/ {
		sub(/^<\.\.\. [a-z0-9_]+ resumed> ?/, "", call)
		call = held[pid] call
	}
	call !~ /^(clone3?|v?fork|write|wait4|exit_group)\(/ { next }
	call ~ /^write\(/ && call !~ /^write\(1, "/ { next }
	{
		sub(/\) +=/, ") =", call)
		who = pid == parent ? "parent" : "child"
		shown++
		name = call
		sub(/\(.*/, "", name)
		if (name == "exit_group" && last[who] == "write")
			ended_writing[who] = 1
		last[who] = name
		if (name == "wait4" && who == "parent")
			waited = 1
	}
	call ~ /^(clone3?|v?fork)\(/ { sub(/\(.*\)/, "(...)", call) }
	call !~ /^write\(/ {
		printf "%-6s %s\n", who, call
		next
	}
	{
		if (first == "")
			first = who
		if (!writes[who]++ && who == "parent")
			wrote_after_wait = waited
		# The bytes end at the last quote; strace escapes any within.
		match(call, /"[^"]*$/)
		bytes = substr(call, 11, RSTART - 11)
		rest = substr(call, RSTART + 1)
		sub(/^\.\.\./, "", rest)
		printf "%-6s write(1, ...%s\n", who, rest
		count = rest
		sub(/^, /, "", count)
		sub(/\).*/, "", count)
		sum = ""
		line = ""
		for (i = 1; i <= length(bytes); i++) {
			c = substr(bytes, i, 1)
			if (c == "\\") {
				c = substr(bytes, ++i, 1)
				if (c == "n") {
					printf "         %s\n", line
					sum = sum (sum == "" ? "" : " + ") length(line) + 1
					n = split(line, field, " ")
					if (line ~ /^sono il processo genitore/)
						grandparent = field[n]
					line = ""
					continue
				}
				if (c != "\\" && c != "\"")
					c = "\\" c
			}
			line = line c
		}
		if (line != "") {
			printf "         %s\n", line
			sum = sum (sum == "" ? "" : " + ") length(line)
		}
		if (writes[who] == 1)
			bytes_of[who] = sum ~ /\+/ ? count " = " sum : count
	}
	END {
		printf "child_writes=%d parent_writes=%d first_writer=%s\n",
		    writes["child"], writes["parent"], first == "" ? "none" : first > facts
		printf "child_bytes=\"%s\" parent_bytes=\"%s\"\n",
		    bytes_of["child"], bytes_of["parent"] > facts
		printf "wrote_after_wait=%d child_ended_writing=%d parent_ended_writing=%d\n",
		    wrote_after_wait, ended_writing["child"], ended_writing["parent"] > facts
		printf "traced_grandparent=%d\n", grandparent > facts
		exit !shown
	}' "$log"
}

# A run under strace, then its calls; false, saying why, where strace is
# missing or could not trace.
trace() {
	rm -f "$log" "$facts"
	show "$1" || return 1
	if ! calls "$log"; then
		say "skipped: strace could not trace here."
		return 1
	fi
	. "$facts"
}

# A process's writes in words, with their bytes.
writes_of() {
	case $2 in
	0) echo "the $1 never writes" ;;
	1) echo "the $1 writes once, $3 bytes" ;;
	*) echo "the $1 writes $2 times, the first $3 bytes" ;;
	esac
}

# The parent's parent that fork_pids names, in words: the demo's own shell
# where it is that one.
shell_named() {
	if [ "$1" = $$ ]; then
		echo "genitore $1 is the demo's shell: sh, running demo.sh."
	else
		echo "genitore $1 is the process that started fork_pids."
	fi
}

if $lesson && ! $answerable; then
	echo "The lesson asks before each run what you expect, so it needs a terminal"
	echo "to ask on: run cmake --workflow --preset lesson in one."
	exit 0
fi

bufsize=$("$helpers/buffer_size" 2>/dev/null)
case $bufsize in
'' | *[!0-9]*) full="when it is full" ;;
*) full="when it is full ($bufsize bytes here, on a pipe)" ;;
esac

### fork_wait ###

ask survive '"$fork_wait"'
{
	show '"$fork_wait"' terminal
	wait_facts
	child_line
	verdict "$survived" "$child_said"
	if $terminal; then
		buffered="Standard output is a terminal here, so line-buffered."
	else
		buffered="Not a terminal here, so buffered as in the pipe run below."
	fi
	if [ "$survived" = y ]; then
		why="its newline sent it out before _exit(25)."
	else
		why="it was still in the buffer when _exit(25) ended the child."
	fi
	order=$(first_line)
	order=${order:+"Of the two, $order: the parent prints only after wait has returned, when the child has ended."}
	say "In English: \"[child] ends with code 25 ...\"," \
	    "\"[parent] child's code 25 ...\". $buffered" \
	    "Here $child_said: $why $order"
} >"$part"
flush

ask survive '"$fork_wait" | cat'
{
	show '"$fork_wait" | cat'
	wait_facts
	child_line
	verdict "$survived" "$child_said"
	if [ "$survived" = y ]; then
		why="Here $child_said all the same: this C library wrote it before
		    _exit(25). musl's stdout, for one, starts out line-buffered and
		    learns that it is no terminal only at its first write."
	else
		why="Here $child_said: _exit(25) ends the child at once, and flushes nothing."
	fi
	say "Through a pipe stdout is fully buffered: its buffer goes out $full," \
	    "at exit or on return from main, or at fflush(stdout)." $why
} >"$part"
flush

ask survive 'stdbuf -oL "$fork_wait" | cat'
{
	if show 'stdbuf -oL "$fork_wait" | cat'; then
		wait_facts
		child_line "is back"
		verdict "$survived" "$child_said"
		if [ "$lines" -eq 0 ]; then
			say "$stdbuf_refused"
		else
			say "Here $child_said: stdbuf -oL made stdout line-buffered" \
			    "before main, so a newline sends the line out, as on a terminal."
		fi
	fi
} >"$part"
flush

ask first 'strace -f -s 256 -o "$log" "$fork_wait" | cat >/dev/null'
{
	if trace 'strace -f -s 256 -o "$log" "$fork_wait" | cat >/dev/null'; then
		verdict "$(printf '%.1s' "$first_writer")" \
		    "the $first_writer wrote first"
		say "log stands for $log, removed when the demo ends." \
		    "clone(...) is fork. wait4(-1, ..., 0, NULL) is wait: -1 for any child," \
		    "0 for no options, NULL for no report of the child's resource use;" \
		    "in brackets the status, decoded. exit_group ends a process with its code," \
		    "under exit and _exit alike; \"= ?\": it never returns." \
		    "write(1, ...): descriptor 1 is standard output. Here" \
		    "$(writes_of parent "$parent_writes" "$parent_bytes") (a line is its bytes and" \
		    "its newline), and $(writes_of child "$child_writes" "$child_bytes")."
	fi
} >"$part"
flush

ask survive '"$fork_wait_exit" | cat'
{
	show '"$fork_wait_exit" | cat'
	wait_facts
	child_line "is back"
	verdict "$survived" "$child_said"
	say "What if the child ends with exit(25), not _exit(25)?" \
	    "demo/fork_wait_exit.cpp, fork_wait with that one change." \
	    "Here $child_said: exit flushes the buffer before the process ends." \
	    "The parent reads code $code all the same."
} >"$part"
flush

### fork_pids ###

ask lines '"$fork_pids"'
{
	echo
	show '"$fork_pids"' terminal
	pids_facts
	verdict "$lines" "it printed $lines lines"
	if $terminal; then
		where="On a terminal it went out at its newline, before fork."
		order=$(first_line)
		order=${order:+"Of the other two, $order: the parent prints before it waits, so the two run side by side and the system picks who writes first; another run may differ."}
	else
		where="Not a terminal here, so buffered as in the pipe run below."
		order=
	fi
	say "In English: \"At the start I am the parent process with pid ...\"," \
	    "\"I am the child process with pid ... and parent ...\"," \
	    "\"I am the parent process with pid ... and parent ...\"." \
	    "$(shell_named "$grandparent")" \
	    "Here $(opening_line). $where $order"
} >"$part"
flush

ask lines '"$fork_pids" | cat'
{
	show '"$fork_pids" | cat'
	pids_facts
	order=$(first_line)
	verdict "$lines" "it printed $lines lines"
	if [ "$opening" -eq 1 ]; then
		say "Here $(opening_line): this C library wrote it before fork, as on" \
		    "a terminal. musl's stdout, for one, starts out line-buffered and" \
		    "learns that it is no terminal only at its first write. The other" \
		    "lines go out at exit${order:+, here $order}."
	else
		say "Here $(opening_line): at fork it was still in the buffer, and" \
		    "the child's copy says \"I am the parent\": the parent wrote it there." \
		    "Each buffer goes out at exit${order:+, here $order}: the parent flushes" \
		    "only after wait has returned."
	fi
} >"$part"
flush

ask lines 'stdbuf -oL "$fork_pids" | cat'
{
	if show 'stdbuf -oL "$fork_pids" | cat'; then
		pids_facts
		verdict "$lines" "it printed $lines lines"
		order=$(first_line)
		if [ "$lines" -eq 0 ]; then
			say "$stdbuf_refused"
		else
			say "Here $(opening_line): line-buffered, it went out at its newline," \
			    "before fork. Each line goes out as printed, as on a terminal${order:+: here $order}."
		fi
	fi
} >"$part"
flush

ask first 'strace -f -s 256 -o "$log" "$fork_pids" | cat >/dev/null'
{
	if trace 'strace -f -s 256 -o "$log" "$fork_pids" | cat >/dev/null'; then
		verdict "$(printf '%.1s' "$first_writer")" "the $first_writer wrote first"
		if [ "$child_ended_writing$parent_ended_writing" = 11 ] &&
			[ "$child_writes$parent_writes" = 11 ]; then
			ending="Each process writes its whole buffer in one write as it ends:"
		else
			ending=
		fi
		if [ "$wrote_after_wait" = 1 ]; then
			after="the parent's only after wait4(-1, NULL, 0, NULL), which is wait(NULL)."
		else
			after="the parent's before its wait4."
		fi
		if [ "$first_writer" = child ]; then
			order="the child's first,"
		else
			order="the parent's first,"
		fi
		say "$ending $(writes_of child "$child_writes" "$child_bytes")," \
		    "$(writes_of parent "$parent_writes" "$parent_bytes"):" \
		    "the opening line in each. Writes: $order $after" \
		    "The parent's parent, $traced_grandparent, is strace now: strace started it."
	fi
} >"$part"
flush

ask lines '"$fork_pids_fflush" | cat'
{
	show '"$fork_pids_fflush" | cat'
	pids_facts
	verdict "$lines" "it printed $lines lines"
	say "What if fflush(stdout) comes before fork? demo/fork_pids_fflush.cpp," \
	    "fork_pids with that one change. Here $(opening_line): the flush wrote" \
	    "it out, and the child got an empty buffer."
} >"$part"
flush

ask lines '"$fork_pids_setvbuf" | cat'
{
	show '"$fork_pids_setvbuf" | cat'
	pids_facts
	verdict "$lines" "it printed $lines lines"
	say "What if main first calls setvbuf(stdout, NULL, _IOLBF, 0)?" \
	    "demo/fork_pids_setvbuf.cpp. Here $(opening_line): line-buffered, as" \
	    "stdbuf -oL made it, through the same pipe."
} >"$part"
flush

ask lines '"$fork_pids__exit" | cat'
{
	show '"$fork_pids__exit" | cat'
	pids_facts
	child_line
	verdict "$lines" "it printed $lines lines"
	say "What if the child ends with _exit(0), not exit(0)?" \
	    "demo/fork_pids__exit.cpp. Here $(opening_line), and $child_said:" \
	    "_exit threw the child's buffer away, its copy of the opening line with it."
} >"$part"
flush

if $lesson; then
	echo "You were right $right times out of $asked_count." >"$part"
	flush
fi
exit 0
