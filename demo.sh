#!/bin/sh
# Runs fork_wait and fork_pids on this terminal, through a pipe, through a
# pipe with their output line-buffered, under strace, with a buffer smaller
# than a line, and changed in one place each, and says after each run what
# to notice and why; what it says of a run's outcome is chosen from what
# that run printed or traced. Under each traced run it draws the run's
# processes as a timeline. On a terminal it waits for Enter wherever the
# next run would push unread lines off the screen. With --lesson it shows
# each run's command (and the source it runs) and asks what the learner
# expects, then says whether they were right; its place and score are kept
# in the state folder, so that a later lesson resumes.
# Usage: demo.sh [--lesson] [--from fork_wait|fork_pids] [--state DIR]
#                [--keep-log DIR] FORK_WAIT FORK_PIDS HELPERS
# HELPERS is the folder of the demo's own programs and the sources it shows
# (demo/CMakeLists.txt); DIR of --state is where the lesson's place and the
# last strace logs are kept between runs.
lesson=false
from=
state=
keep_log=
while :; do
	case $1 in
	--lesson) lesson=true ;;
	--from | --state | --keep-log)
		if [ $# -lt 2 ]; then
			echo "demo.sh: $1 needs a value" >&2
			exit 2
		fi
		case $1 in
		--from) from=$2 ;;
		--state) state=$2 ;;
		--keep-log) keep_log=$2 ;;
		esac
		shift
		;;
	*) break ;;
	esac
	shift
done
case $from in
'' | fork_wait | fork_pids) ;;
*)
	echo "demo.sh: --from takes fork_wait or fork_pids" >&2
	exit 2
	;;
esac
if [ $# -ne 3 ]; then
	echo "usage: demo.sh [--lesson] [--from fork_wait|fork_pids] [--state dir] [--keep-log dir] fork_wait fork_pids helpers" >&2
	exit 2
fi
fork_wait=$1
fork_pids=$2
helpers=$3
fork_wait_exit=$helpers/fork_wait_exit
fork_pids_fflush=$helpers/fork_pids_fflush
fork_pids_setvbuf=$helpers/fork_pids_setvbuf
fork_pids__exit=$helpers/fork_pids__exit
if [ -t 1 ]; then terminal=true; else terminal=false; fi

# A TMPDIR that is no absolute, writable folder would end the demo at its
# first mktemp: /tmp stands in for it, said once.
notes=
case ${TMPDIR-} in
'') ;;
/*) [ -d "$TMPDIR" ] && [ -w "$TMPDIR" ] && [ -x "$TMPDIR" ] || notes=tmpdir ;;
*) notes=tmpdir ;;
esac
if [ -n "$notes" ] || ! scratch=$(mktemp -d 2>/dev/null); then
	notes="TMPDIR is \"${TMPDIR-}\", no folder this demo can write in: it uses /tmp instead."
	TMPDIR=/tmp
	export TMPDIR
	scratch=$(mktemp -d) || exit 1
fi
trap 'rm -rf "$scratch"' EXIT
trap 'stopped; exit 130' INT
trap 'exit 129' HUP
trap 'exit 143' TERM
out=$scratch/out     # a run's standard output
err=$scratch/err     # and its standard error
part=$scratch/part   # a section, until it is shown
facts=$scratch/facts # what calls found in a log
events=$scratch/events

# Where strace's logs go: where the learner asks; else the state folder,
# where each stays until the next run; else the scratch folder.
if [ -n "$keep_log" ] && mkdir -p "$keep_log" 2>/dev/null && [ -w "$keep_log" ]; then
	logs=$keep_log
	log_kept="kept"
elif [ -n "$state" ] && mkdir -p "$state/logs" 2>/dev/null && [ -w "$state/logs" ]; then
	logs=$state/logs
	rm -f "$logs"/*.strace
	log_kept="kept until the next run"
else
	logs=$scratch
	log_kept="removed when the demo ends (--keep-log DIR keeps it)"
fi

# cmake --workflow runs its steps with standard input on /dev/null: the
# input that counts is then the workflow's own, found through /proc up the
# chain of the build that runs this script, if it is the terminal that
# standard output is.
workflow_input() {
	pid=$PPID
	while [ -r "/proc/$pid/cmdline" ]; do
		case $(tr '\0' ' ' <"/proc/$pid/cmdline") in
		*cmake\ --workflow\ *)
			# Standard output as this process's own /proc shows
			# it, on 3: a process may always read its own.
			{ ours=$(readlink /proc/self/fd/3); } 3>&1
			[ "$(readlink "/proc/$pid/fd/0")" = "$ours" ]
			return
			;;
		*sh\ -c\ * | *ninja\ * | *cmake\ --build\ *) ;;
		*) return 1 ;;
		esac
		pid=$(awk '$1 == "PPid:" { print $2 }' "/proc/$pid/status")
	done
	return 1
}

# Whether standard output, already open, can be read from: a terminal
# opened for reading and writing, as a login's is. Nothing is reopened, so
# a terminal that belongs to another user (after su) is read as well.
output_readable() {
	{ flags=$(awk '$1 == "flags:" { print $2 }' /proc/self/fdinfo/3 2>/dev/null); } 3>&1
	case $flags in
	*2) return 0 ;; # O_RDWR, in octal
	*) return 1 ;;
	esac
}

# Whether someone can answer: the output is a terminal, and so is the
# input, this script's own or, under cmake --workflow, the workflow's, read
# through standard output.
answerable=false
from_output=false
used=0 # lines on the screen since the last pause
if $terminal; then
	if [ -t 0 ]; then
		answerable=true
	elif workflow_input && output_readable; then
		answerable=true
		from_output=true
		# The workflow's step banners, the demo preset's three
		# variables and CMake's three configure lines.
		used=14
	fi
fi
# The terminal's height, asked of standard output (inside $(...) standard
# output is the capture's pipe, hence the copy on 3).
{ rows=$(stty size <&3 2>/dev/null); } 3>&1
rows=${rows%% *}
case $rows in
'' | *[!0-9]* | 0) rows=24 ;;
esac

answer_line() {
	if $from_output; then
		read -r answer <&1
	else
		read -r answer
	fi
}

# Shows the section in $part, after a pause where it would push lines not
# yet read off the screen: what stood since the last pause or question,
# this section and the prompt fill it at most. CMake's lines before the
# demo's first are no reading to pause for.
flush() {
	lines=$(awk 'END { print NR }' "$part")
	if $answerable && $unread && [ $((used + lines + 1)) -gt "$rows" ]; then
		printf 'Press Enter to go on. '
		answer_line
		used=1 # the prompt's line, where the terminal echoes the Enter
	fi
	cat "$part"
	used=$((used + lines))
	[ "$lines" -gt 0 ] && unread=true
}
unread=false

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

# Why a command cannot run here; nothing if it can: a tool not installed,
# or no pseudo-terminal for a run on this terminal.
missing() {
	for tool in $(printf '%s\n' "$1" | awk '{
		for (i = 1; i <= NF && $i != "|"; i++)
			if ($i == "strace" || $i == "stdbuf")
				print $i
	}'); do
		command -v "$tool" >/dev/null 2>&1 && continue
		case $tool in
		strace) where="Debian: apt install strace" ;;
		*) where="it comes with GNU coreutils" ;;
		esac
		echo "skipped: $tool is not installed ($where)."
		return 0
	done
	if [ "$2" = terminal ] && $terminal && [ -n "$no_pty" ]; then
		echo "skipped: this system gives no pseudo-terminal ($no_pty), which the demo needs to read a run on a terminal."
		return 0
	fi
	return 1
}

# A section's heading: the command with each "$variable" in it by its
# name.
heading() {
	printf '== %s\n' "$(printf '%s\n' "$1" | awk '{ gsub(/"\$?/, ""); print }')"
}

# The command runs; its output is kept in $out, its errors in $err, and
# both shown. With "terminal", its output is this terminal, where there is
# one: there it goes through ontty, which lets the demo read it.
run() {
	if [ "$2" = terminal ] && $terminal; then
		eval "\"\$helpers/ontty\" $1 2>\"\$err\" | cat >\"\$out\""
	else
		eval "$1" >"$out" 2>"$err"
	fi
	wrapped "$out" "$err"
}

# Files as a terminal 80 columns wide shows them: a longer line in pieces.
wrapped() {
	awk '{
		while (length($0) > 80) {
			print substr($0, 1, 80)
			$0 = substr($0, 81)
		}
		print
	}' "$@"
}

# The lines of a program's source that its runs turn on, numbered: its
# main without comments, and error handling as "{ ... }".
source_lines() {
	awk '
	/^main\(\)/ { in_main = 1; next }
	!in_main || /^[{}]$/ || /^ *$/ || /^ *\/\// { next }
	skip {
		if ($0 ~ "^" skip "}$")
			skip = ""
		next
	}
	{
		line = $0
		sub(/^    /, "", line)
		kept = more || line ~ /fork\(|printf\(|exit\((0|25)\);|wait\(|WIFEXITED|fflush|setvbuf|if \(pid == 0\) \{|^}$|int status;/
		more = kept && line !~ /[;{}]$/
		if (line ~ /\{$/ && line !~ /if \(pid == 0\)/) {
			match($0, /^ */)
			skip = substr($0, 1, RLENGTH)
			line = line " ... }"
		}
		if (kept)
			printf "  | %2d %s\n", NR, line
	}' "$1"
}

# The lesson's question before a run, asked until the answer is one it
# takes; the answer is kept, in its plain form, for verdict: survive,
# whether the child's line gets out (y or n); lines, how many lines the
# program prints; first, who writes first (c, p, or a for the parent
# alone); openings, how many times the opening line's first word comes.
# The screen is then read up to the question.
ask() {
	asked=$1
	case $1 in
	survive)
		question="Will the child's line get out? [y/n] "
		choices="y or n (yes or no)"
		;;
	lines)
		question="How many lines will it print? [a number] "
		choices="a number, such as 3 or three"
		;;
	first)
		question="Who writes first: the child, the parent, or the parent alone? [c/p/a] "
		choices="c (the child), p (the parent) or a (the parent alone)"
		;;
	openings)
		question="How many times will all'inizio, the opening line's first word, be printed? "
		choices="a number, such as 2 or two"
		;;
	esac
	used=0
	while :; do
		printf '%s' "$question"
		if ! answer_line; then
			printf '\nNo answer: the lesson stops here, and resumes at this question next time.\n'
			exit 0
		fi
		used=$((used + 1))
		said=$(plain "$1" "$answer") && break
		echo "Please answer $choices."
		used=$((used + 1))
	done
}

# An answer as a person types it, in its plain form: y or n, c, p or a, a
# number; false for an answer that is none of those.
plain() {
	printf '%s\n' "$2" | tr 'A-Z' 'a-z' | awk -v kind="$1" '
	{
		$1 = $1 # one space between words, none around them
		text = $0
	}
	kind == "survive" && (text == "y" || text == "yes") { print "y"; ok = 1 }
	kind == "survive" && (text == "n" || text == "no") { print "n"; ok = 1 }
	kind == "first" && (text == "c" || text == "child") { print "c"; ok = 1 }
	kind == "first" && (text == "p" || text == "parent") { print "p"; ok = 1 }
	kind == "first" && (text ~ /^(a|alone|(the )?parent alone)$/) { print "a"; ok = 1 }
	kind == "start" && (text == "w" || text == "fork_wait") { print "w"; ok = 1 }
	kind == "start" && (text == "p" || text == "fork_pids") { print "p"; ok = 1 }
	kind == "resume" && (text == "r" || text == "resume") { print "r"; ok = 1 }
	kind == "resume" && (text == "s" || text ~ /^start( over)?$/) { print "s"; ok = 1 }
	kind == "resume" && (text == "p" || text == "fork_pids") { print "p"; ok = 1 }
	kind == "lines" || kind == "openings" {
		sub(/ *(lines?|times?)$/, "", text)
		split("zero one two three four five six seven eight nine ten eleven twelve", word, " ")
		for (n = 0; n <= 12; n++)
			if (text == word[n + 1])
				text = n
		if (text ~ /^[0-9]+$/) {
			print text + 0
			ok = 1
		}
	}
	END { exit !ok }'
}

# A choice of the lesson's own, asked until the answer is one it takes.
choose() {
	while :; do
		printf '%s' "$2"
		if ! answer_line; then
			printf '\nNo answer: the lesson ends here.\n'
			exit 0
		fi
		chosen=$(plain "$1" "$answer") && return
		echo "Please answer $3."
	done
}

# In the lesson, the learner's answer against what the run did: its truth
# in the answer's terms (y or n, a count, c, p or a) and in words. The score
# is kept at once, so that a stop after it loses nothing.
verdict() {
	$lesson || return 0
	asked_count=$((asked_count + 1))
	if [ "$said" = "$1" ]; then
		right=$((right + 1))
		echo "You said $answer: right, $2."
	else
		echo "You said $answer: not so, $2."
	fi
	at=$((n + 1))
	keep_place
}

# A question asked whose run could not be made: no verdict, no score.
no_verdict() {
	$lesson || return 0
	echo "No score for this one: the run could not be made here."
	at=$((n + 1))
	keep_place
}

keep_place() {
	[ -n "$state" ] || return 0
	printf 'at=%d right=%d asked_count=%d\n' "$at" "$right" "$asked_count" \
	    >"$state/lesson.new" 2>/dev/null &&
	    mv "$state/lesson.new" "$state/lesson"
}

# At Ctrl-C: where the lesson resumes.
stopped() {
	$lesson || return 0
	printf '\nStopped at question %d of %d, %d right so far.' "$n" "$last" "$right"
	if [ -n "$state" ]; then
		printf ' The next lesson can resume there.\n'
	else
		printf '\n'
	fi
}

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
# own parent; how many times the opening's first word came.
pids_facts() {
	eval "$(awk '
	/^all.inizio sono il processo genitore/ { opening++ }
	/^sono il processo figlio/ { child++; if (!parent) child_first = 1 }
	/^sono il processo genitore/ { parent++; grandparent = $NF }
	{ words += gsub(/all.inizio/, "&") }
	END {
		printf "lines=%d opening=%d child=%d parent=%d child_first=%d",
		    NR, opening, child, parent, child_first
		printf " grandparent=%d starts=%d\n", grandparent, words
	}' "$out")"
}

# The program's lines in English, in the order the run printed them.
english() {
	awk '
	/^\[figlio\]/ { s = "\"[child] ends with code 25 ...\"" }
	/^\[genitore\]/ { s = "\"[parent] child'\''s code 25 ...\"" }
	/^all.inizio/ { s = "\"At the start I am the parent process with pid ...\"" }
	/^sono il processo figlio/ { s = "\"I am the child process with pid ... and parent ...\"" }
	/^sono il processo genitore/ { s = "\"I am the parent process with pid ... and parent ...\"" }
	s != "" { text = text (text == "" ? "" : ", ") s; s = "" }
	END { printf "In English, line by line: %s.", text }' "$out"
}

# Whether a run under stdbuf started its program: stdbuf's library
# preloaded, which only GNU's C library can load.
stdbuf_failed() {
	[ -s "$err" ] && [ ! -s "$out" ]
}
stdbuf_refused="Here nothing came out: stdbuf works by preloading a library made for GNU's C library, which this program's C library could not load, as its lines above say."
# Where stdbuf could not start the program the run gets no reading, only
# the line that says why; true then.
refused_by_stdbuf() {
	stdbuf_failed || return 1
	no_verdict
	say "$stdbuf_refused"
}

# The child's line as the run showed it, in the lesson's terms (survived)
# and in words (child_said); "is back" only where the plain pipe loses it.
child_line() {
	if [ "$child" -gt 0 ]; then
		survived=y
		if [ "$1" = back ] && [ "$plain_wait_child" -eq 0 ]; then
			child_said="the child's line is back"
		else
			child_said="the child's line got out"
		fi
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

# A count of times in words.
how_often() {
	case $1 in
	1) echo once ;;
	2) echo twice ;;
	*) echo "$1 times" ;;
	esac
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
# that made it; a write (or writev) as the call and its count, then the
# bytes it wrote, a line to a line. What they show is left in $facts, for
# the shell, and each process's fork, writes, wait and exit in order in
# $events, for the picture. With "quiet", the calls are not listed. False
# if the log holds none.
calls() {
	awk -v facts="$facts" -v events="$events" -v quiet="$2" '
	function event(who, what) { print who, what > events }
	# The bytes of a call that strace shows as C strings: each string
	# undone of its escapes, one after the other.
	function bytes_of(call,    text, s, i, c) {
		text = ""
		while (match(call, /"([^"\\]|\\.)*"/)) {
			s = substr(call, RSTART + 1, RLENGTH - 2)
			call = substr(call, RSTART + RLENGTH)
			for (i = 1; i <= length(s); i++) {
				c = substr(s, i, 1)
				if (c == "\\") {
					c = substr(s, ++i, 1)
					if (c == "n")
						c = "\n"
					else if (c == "t")
						c = "\t"
					else if (c != "\\" && c != "\"")
						c = "\\" c
				}
				text = text c
			}
		}
		return text
	}
	{
		pid = $1
		call = $0
		sub(/^[0-9]+ +/, "", call)
		if (parent == "")
			parent = pid
		who = pid == parent ? "parent" : "child"
	}
	# A call that another process interrupts is told in two halves; a
	# wait that blocks is drawn where it starts and where it returns.
	call ~ / <unfinished \.\.\.>$/ {
		sub(/ <unfinished \.\.\.>$/, "", call)
		held[pid] = call
		if (call ~ /^wait4\(/ && who == "parent") {
			event(who, "wait")
			blocked = 1
		}
		if (call ~ /^(clone3?|v?fork)\(/) {
			event(who, "fork")
			forked = 1
		}
		next
	}
	call ~ /^<\.\.\. [a-z0-9_]+ resumed>/ {
		sub(/^<\.\.\. [a-z0-9_]+ resumed> ?/, "", call)
		call = held[pid] call
	}
	call !~ /^(clone3?|v?fork|writev?|wait4|exit_group)\(/ { next }
	call ~ /^writev?\(/ && call !~ /^writev?\(1, / { next }
	{
		sub(/\) +=/, ") =", call)
		shown++
		name = call
		sub(/\(.*/, "", name)
		if (name == "exit_group" && last[who] == "write")
			ended_writing[who] = 1
		last[who] = name ~ /^write/ ? "write" : name
	}
	name ~ /^(clone3?|v?fork)$/ {
		fork_call = name
		if (!forked)
			event(who, "fork")
		forked = 1
		sub(/\(.*\)/, "(...)", call)
	}
	name == "wait4" && who == "parent" {
		waited = 1
		event(who, blocked ? "reaped" : "waited")
	}
	name == "exit_group" {
		code = call
		sub(/^exit_group\(/, "", code)
		sub(/\).*/, "", code)
		event(who, "exit " code)
	}
	name !~ /^write/ {
		if (quiet == "")
			printf "%-6s %s\n", who, call
		next
	}
	{
		if (first == "")
			first = who
		if (!writes[who]++ && who == "parent")
			wrote_after_wait = waited
		count = call
		sub(/.*\) = /, "", count)
		event(who, "write " count)
		text = bytes_of(call)
		if (!forked)
			before_fork = before_fork text
		else
			after_fork[who] = after_fork[who] text
		# writev takes an array of pieces, and their number.
		pieces = call
		sub(/.*\], /, "", pieces)
		sub(/\).*/, "", pieces)
		if (quiet == "")
			printf "%-6s %s, %s) = %s\n", who,
			    name == "write" ? "write(1, ..." : "writev(1, [...]",
			    name == "write" ? count : pieces, count
		sum = ""
		n = split(text, line, "\n")
		for (i = 1; i <= n; i++) {
			if (i == n && line[i] == "")
				break
			if (quiet == "")
				printf "         %s\n", line[i]
			sum = sum (sum == "" ? "" : " + ") \
			    length(line[i]) + (i < n ? 1 : 0)
			if (line[i] ~ /^all.inizio sono il processo genitore/)
				openings[who]++
			if (line[i] ~ /^sono il processo genitore/) {
				k = split(line[i], field, " ")
				grandparent = field[k]
			}
		}
		if (writes[who] == 1)
			bytes_first[who] = sum ~ /\+/ ? count " = " sum : count
	}
	END {
		printf "child_writes=%d parent_writes=%d first_writer=%s\n",
		    writes["child"], writes["parent"], first == "" ? "none" : first > facts
		printf "child_bytes=\"%s\" parent_bytes=\"%s\"\n",
		    bytes_first["child"], bytes_first["parent"] > facts
		printf "wrote_after_wait=%d child_ended_writing=%d parent_ended_writing=%d\n",
		    wrote_after_wait, ended_writing["child"], ended_writing["parent"] > facts
		printf "traced_grandparent=%d fork_call=%s\n", grandparent,
		    fork_call == "" ? "none" : fork_call > facts
		printf "child_openings=%d parent_openings=%d\n",
		    openings["child"], openings["parent"] > facts
		# The opening line cut at fork: what went out before, and
		# which processes wrote its rest, the pid and newline, after.
		rest = parent "\n"
		split_by = 0
		for (w in after_fork)
			if (substr(after_fork[w], 1, length(rest)) == rest)
				split_by++
		printf "before_fork=%d rest_by=%d parent_pid=%d\n",
		    length(before_fork), before_fork ~ /\n$|^$/ ? 0 : split_by, parent > facts
		close(events)
		exit !shown
	}' "$1"
}

# The run's processes as a timeline: a row each, its events in the order
# they happened, one column of the picture after another; "-" while a
# process runs, "." while the parent is blocked in wait. Drawn within 80
# columns: writes as wN where the long names do not fit, and in bands one
# under the other where even those do not.
picture() {
	awk '
	{
		who[++n] = $1
		what[n] = substr($0, length($1) + 2)
	}
	function label(i,    s) {
		s = what[i] == "waited" ? "wait" : what[i]
		if (short)
			sub(/^write /, "w", s)
		return s
	}
	function width(i) { return length(label(i)) + 1 }
	function draw(from, to,    i, row, fill, cell, r, line) {
		for (r = 1; r <= 2; r++) {
			row = r == 1 ? "parent" : "child"
			line = sprintf("   %-7s", row)
			for (i = from; i <= to; i++) {
				fill = state[row, i - 1]
				if (who[i] == row)
					cell = label(i)
				else
					cell = ""
				while (length(cell) < width(i))
					cell = cell (who[i] == row ? state[row, i] : fill)
				line = line cell
			}
			sub(/ +$/, "", line)
			print line
		}
	}
	END {
		# What each process is doing after each event.
		state["parent", 0] = "-"
		state["child", 0] = " "
		for (i = 1; i <= n; i++) {
			state["parent", i] = state["parent", i - 1]
			state["child", i] = state["child", i - 1]
			if (what[i] == "fork")
				state["child", i] = "-"
			else if (what[i] == "wait")
				state[who[i], i] = "."
			else if (what[i] == "reaped")
				state[who[i], i] = "-"
			else if (what[i] ~ /^exit/)
				state[who[i], i] = " "
		}
		total = 0
		for (i = 1; i <= n; i++)
			total += width(i)
		if (total > 70) {
			short = 1
			total = 0
			for (i = 1; i <= n; i++)
				total += width(i)
		}
		print "   time runs left to right; - running, . blocked in wait:"
		from = 1
		while (from <= n) {
			total = 0
			for (to = from; to <= n && total + width(to) <= 70; to++)
				total += width(to)
			draw(from, to - 1)
			from = to
		}
		if (short)
			print "   wN: a write of N bytes"
	}' "$events"
}

# A run under strace, then its calls and its picture; false, saying why,
# where strace could not trace.
trace() {
	rm -f "$log" "$facts" "$events"
	run "$1" >/dev/null
	if ! calls "$log" "$2"; then
		wrapped "$out" "$err"
		say "skipped: strace could not trace here."
		return 1
	fi
	. "$facts"
	[ -n "$2" ] || picture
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
		echo "The parent's parent, genitore $1, is the demo's shell: sh, running demo.sh."
	else
		echo "The parent's parent, genitore $1, is the process that started fork_pids."
	fi
}

# The truth of a traced run in the terms of the lesson's "who writes first".
first_truth() {
	if [ "$child_writes" -eq 0 ]; then
		echo a
	elif [ "$first_writer" = child ]; then
		echo c
	else
		echo p
	fi
}
first_said() {
	case $1 in
	a) echo "the parent alone writes" ;;
	c) echo "the child writes first" ;;
	p) echo "the parent writes first" ;;
	esac
}

# What a process wrote of the opening line, in words.
openings_of() {
	case $2 in
	0) echo "no opening line in the $1's" ;;
	1) echo "the opening line once in the $1's" ;;
	*) echo "the opening line $2 times in the $1's" ;;
	esac
}

### The sections, one a run ###
# Each is a function that sets what its heading shows (command; where,
# terminal for a run on this terminal; shown, a source or a diff to show
# first), what the lesson asks (kind), and reading, the function that runs
# it and reads it.

s1() {
	command='"$fork_wait"' where=terminal kind=survive
	shown=$helpers/fork_wait.cpp.txt
	intro="fork_wait's source, the lines that matter (fork_wait/fork_wait_main.cpp): fork makes a child, which runs on from the same line; it returns 0 in the child. WIFEXITED(status) tells whether the child ended by exiting, WEXITSTATUS(status) its exit code; _exit ends a process at once."
}
r1() {
	run "$command" terminal
	wait_facts
	child_line
	verdict "$survived" "$child_said"
	if $terminal; then
		buffered="Standard output is a terminal here, so line-buffered: each line goes out at its newline."
	else
		buffered="Not a terminal here, so buffered as in the pipe run below."
	fi
	if [ "$survived" = y ]; then
		why="its newline sent it out before _exit(25)."
	else
		why="it was still in the buffer when _exit(25) ended the child."
	fi
	order=$(first_line)
	order=${order:+"Of the two lines, $order came: the parent prints only after wait has returned, when the child has ended."}
	say "$(english)" "$buffered" "Here $child_said: $why $order"
}

s2() {
	command='"$fork_wait" | cat' where= kind=survive shown= intro=
}
r2() {
	run "$command"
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
}

s3() {
	command='stdbuf -oL "$fork_wait" | cat' where= kind=survive shown=
	intro="stdbuf -oL runs a program with its standard output (-o) line-buffered (L)."
}
r3() {
	run "$command"
	refused_by_stdbuf && return
	wait_facts
	child_line back
	verdict "$survived" "$child_said"
	say "Here $child_said: stdbuf -oL made stdout line-buffered" \
	    "before main, so a newline sends the line out, as on a terminal."
}

s4() {
	command='strace -f -s 256 -o "$log" "$fork_wait" | cat >/dev/null'
	where= kind=first shown=
	intro="strace shows the system calls a program makes: -f follows its children too, -s 256 shows strings up to 256 bytes, -o log writes the trace to the file log; the program's own output is thrown away here."
	log=$logs/fork_wait.strace
}
r4() {
	trace "$command" || { no_verdict; return; }
	verdict "$(first_truth)" "$(first_said "$(first_truth)")"
	say "log is $log, $log_kept." \
	    "$fork_call(...) is fork: this C library makes it with the $fork_call system call." \
	    "wait4(-1, ..., 0, NULL) is wait: -1 for any child," \
	    "0 for no options, NULL for no report of the child's resource use" \
	    "(the processor time and memory it used); in brackets the status, decoded." \
	    "exit_group ends a process with its code," \
	    "under exit and _exit alike; \"= ?\" means it never returns." \
	    "In write(1, ...) or writev(1, ...), descriptor 1 is standard output. Here" \
	    "$(writes_of parent "$parent_writes" "$parent_bytes") (a line is its bytes and" \
	    "its newline), and $(writes_of child "$child_writes" "$child_bytes")."
}

s5() {
	command='"$fork_wait_exit" | cat' where= kind=survive
	shown=$helpers/fork_wait_exit.diff
	intro="What if the child ends with exit(25), not _exit(25)? fork_wait_exit is fork_wait with that one change:"
}
r5() {
	run "$command"
	wait_facts
	child_line back
	verdict "$survived" "$child_said"
	if [ "$child" -gt 0 ] && [ "$plain_wait_child" -eq 0 ]; then
		why="exit flushes the buffer before the process ends."
	elif [ "$child" -gt 0 ]; then
		why="as through the plain pipe, this C library wrote it at its newline, and left exit nothing to flush."
	else
		why="exit found nothing to flush."
	fi
	say "Here $child_said: $why The parent reads code $code all the same."
}

s6() {
	command='"$fork_pids"' where=terminal kind=lines
	shown=$helpers/fork_pids.cpp.txt
	intro="fork_pids' source, the lines that matter (fork_pids/fork_pids_main.cpp): it prints an opening line, then forks; each process prints its pid (getpid) and its parent's (getppid)."
}
r6() {
	run "$command" terminal
	pids_facts
	verdict "$lines" "it printed $lines lines"
	if $terminal; then
		where_="On a terminal it went out at its newline, before fork."
		order=$(first_line)
		order=${order:+"Of the other two, $order came: the parent prints before it waits, so the two run side by side and the system picks who writes first; another run may differ."}
	else
		where_="Not a terminal here, so buffered as in the pipe run below."
		order=
	fi
	say "$(english)" "$(shell_named "$grandparent")" \
	    "Here the run printed $(opening_line). $where_ $order"
}

s7() {
	command='"$fork_pids" | cat' where= kind=lines shown= intro=
}
r7() {
	run "$command"
	pids_facts
	order=$(first_line)
	verdict "$lines" "it printed $lines lines"
	if [ "$opening" -eq 1 ]; then
		say "Here the run printed $(opening_line): this C library wrote it before fork, as on" \
		    "a terminal. musl's stdout, for one, starts out line-buffered and" \
		    "learns that it is no terminal only at its first write. The other" \
		    "lines go out at exit${order:+, and here $order came}."
	else
		say "Here the run printed $(opening_line): at fork it was still in the buffer, and" \
		    "the child's copy says \"I am the parent\": the parent wrote it there." \
		    "Each buffer goes out at exit${order:+, and here $order came}: the parent flushes" \
		    "only after wait has returned."
	fi
}

s8() {
	command='stdbuf -oL "$fork_pids" | cat' where= kind=lines shown= intro=
}
r8() {
	run "$command"
	refused_by_stdbuf && return
	pids_facts
	verdict "$lines" "it printed $lines lines"
	order=$(first_line)
	say "Here the run printed $(opening_line): line-buffered, it went out at its newline," \
	    "before fork. Each line goes out as it is printed, as on a terminal${order:+, and here $order came}."
}

s9() {
	command='strace -f -s 256 -o "$log" "$fork_pids" | cat >/dev/null'
	where= kind=first shown= intro=
	log=$logs/fork_pids.strace
}
r9() {
	trace "$command" || { no_verdict; return; }
	verdict "$(first_truth)" "$(first_said "$(first_truth)")"
	if [ "$child_ended_writing$parent_ended_writing" = 11 ] &&
		[ "$child_writes$parent_writes" = 11 ]; then
		ending="Each process writes its whole buffer in one write as it ends:"
	else
		ending="Here"
	fi
	if [ "$wrote_after_wait" = 1 ]; then
		after="the parent's only after wait4(-1, NULL, 0, NULL), which is wait(NULL)."
	else
		after="the first of the parent's before its wait4."
	fi
	named_strace=
	if [ "$traced_grandparent" -gt 0 ]; then
		named_strace="The parent's parent, $traced_grandparent, is strace now: strace started it."
	fi
	case $(first_truth) in
	c) order="The child's writes come first," ;;
	*) order="The parent's writes come first," ;;
	esac
	say "log is $log, $log_kept." \
	    "$ending $(writes_of child "$child_writes" "$child_bytes")," \
	    "and $(writes_of parent "$parent_writes" "$parent_bytes")," \
	    "with $(openings_of child "$child_openings") and" \
	    "$(openings_of parent "$parent_openings")." \
	    "$order $after" \
	    ${named_strace:+"$named_strace"}
}

s10() {
	command='strace -f -s 256 -o "$log" stdbuf -o16 "$fork_pids" | cat'
	where= kind=openings shown=
	intro="The same pipe, but with a buffer of 16 bytes (stdbuf -o16), smaller than the opening line: the buffer goes out each time it fills."
	log=$logs/half_line.strace
}
r10() {
	trace "$command" quiet || { no_verdict; return; }
	# The two processes' lines are mixed, and may be longer than the
	# screen is wide.
	wrapped "$out" "$err"
	refused_by_stdbuf && return
	picture
	pids_facts
	verdict "$starts" "all'inizio was printed $(how_often "$starts")"
	if [ "$rest_by" -eq 2 ]; then
		say "Here all'inizio was printed $(how_often "$starts"), but the opening line" \
		    "was cut in two: before fork the parent wrote $before_fork bytes," \
		    "the opening line up to its pid, and the rest of the line, the pid" \
		    "$parent_pid and its newline, was still in the buffer at fork," \
		    "so both processes wrote it: half of the opening line doubled." \
		    "The two then wrote side by side, so their lines are mixed" \
		    "(a line wider than the screen is shown in pieces of 80 columns)."
	elif [ "$before_fork" -gt 0 ]; then
		say "Here all'inizio was printed $(how_often "$starts"): before fork the parent" \
		    "wrote $before_fork bytes, the whole opening line, so nothing of it" \
		    "was left in the buffer to double."
	else
		say "Here all'inizio was printed $(how_often "$starts"): nothing was written" \
		    "before fork, so both processes had the whole opening line."
	fi
}

# fork_pids's run, judged by the lines it printed.
run_counting_lines() {
	run "$command"
	pids_facts
	verdict "$lines" "it printed $lines lines"
}

s11() {
	command='"$fork_pids_fflush" | cat' where= kind=lines
	shown=$helpers/fork_pids_fflush.diff
	intro="What if fflush(stdout) comes before fork? fork_pids_fflush is fork_pids with that one change:"
}
r11() {
	run_counting_lines
	if [ "$plain_pids_opening" -eq 2 ]; then
		why="the flush wrote it out, and the child got an empty buffer."
	else
		why="as through the plain pipe, this C library had written it at its newline, so the flush had nothing left to write."
	fi
	say "Here the run printed $(opening_line): $why"
}

s12() {
	command='"$fork_pids_setvbuf" | cat' where= kind=lines
	shown=$helpers/fork_pids_setvbuf.diff
	intro="What if main first calls setvbuf(stdout, NULL, _IOLBF, 0), which makes stdout line-buffered (_IOLBF) with a buffer of the library's choosing? fork_pids_setvbuf is fork_pids with that one change:"
}
r12() {
	run_counting_lines
	if $stdbuf_works; then
		as="line-buffered, as stdbuf -oL made it, through the same pipe."
	else
		as="line-buffered, through the same pipe."
	fi
	say "Here the run printed $(opening_line): $as"
}

s13() {
	command='"$fork_pids__exit" | cat' where= kind=lines
	shown=$helpers/fork_pids__exit.diff
	intro="What if the child ends with _exit(0), not exit(0)? fork_pids__exit is fork_pids with its child's flush and exit(0) replaced:"
}
r13() {
	run "$command"
	pids_facts
	child_line
	verdict "$lines" "it printed $lines lines"
	if [ "$child" -eq 0 ] && [ "$plain_pids_opening" -eq 2 ]; then
		why="_exit threw the child's buffer away, its copy of the opening line with it."
	elif [ "$child" -eq 0 ]; then
		why="_exit threw the child's buffer away, with the child's own line in it."
	else
		why="this C library wrote the child's line before _exit."
	fi
	say "Here the run printed $(opening_line), and $child_said: $why"
}

last=13
pids_part=6

if $lesson && ! $answerable; then
	echo "The lesson asks before each run what you expect, so it needs a terminal"
	echo "on its input and output to ask on: run cmake --workflow --preset lesson"
	echo "in one."
	exit 0
fi

# What the readings compare with: the plain pipe runs, and whether stdbuf
# can start these programs at all.
bufsize=$("$helpers/buffer_size" 2>/dev/null)
case $bufsize in
'' | *[!0-9]*) full="when it is full" ;;
*) full="when it is full ($bufsize bytes here, on a pipe)" ;;
esac
plain_wait_child=$("$fork_wait" 2>/dev/null | grep -c '^\[figlio\]')
plain_pids_opening=$("$fork_pids" 2>/dev/null | grep -c "^all.inizio")
stdbuf_works=false
if command -v stdbuf >/dev/null 2>&1 &&
	[ -n "$(stdbuf -oL "$fork_pids" 2>/dev/null | cat)" ]; then
	stdbuf_works=true
fi
no_pty=
if $terminal && ! "$helpers/ontty" true >/dev/null 2>"$err"; then
	no_pty=$(awk 'NR == 1 { sub(/^[a-z_]+: /, ""); print }' "$err")
	no_pty=${no_pty:-no pseudo-terminal}
fi

n=1
right=0
asked_count=0
[ "$from" = fork_pids ] && n=$pids_part
{
	[ -n "$notes" ] && echo "$notes"
	if $lesson; then
		echo "The lesson: before each run you see its command, and the source where it is"
		echo "new, then you say what you expect; after the run, whether you were right."
	fi
} >"$part"
flush
if $lesson; then
	saved=
	[ -n "$state" ] && [ -r "$state/lesson" ] && saved=$(cat "$state/lesson")
	case $saved in
	at=[0-9]*) ;;
	*) saved= ;;
	esac
	if [ -n "$saved" ] && [ -z "$from" ]; then
		eval "$saved"
		printf 'Last time you stopped at question %d of %d, with %d right of %d.\n' \
		    "$at" "$last" "$right" "$asked_count"
		choose resume "Resume there, start over, or start at fork_pids' part? [r/s/p] " \
		    "r (resume), s (start over) or p (fork_pids' part)"
		case $chosen in
		r) n=$at ;;
		s) n=1 right=0 asked_count=0 ;;
		p) n=$pids_part right=0 asked_count=0 ;;
		esac
	elif [ -z "$from" ]; then
		choose start "Start with fork_wait, or go straight to fork_pids' part? [w/p] " \
		    "w (fork_wait) or p (fork_pids)"
		[ "$chosen" = p ] && n=$pids_part
	fi
	used=0
	at=$n
	keep_place
fi

while [ "$n" -le "$last" ]; do
	"s$n"
	{
		[ "$n" = "$pids_part" ] && echo
		heading "$command"
		if why=$(missing "$command" "$where"); then
			say "$why"
		else
			[ -n "$intro" ] && say "$intro"
			[ -n "$shown" ] && case $shown in
			*.diff) sed 's/^/  | /' "$shown" ;;
			*) source_lines "$shown" ;;
			esac
			why=
		fi
	} >"$part"
	if [ -n "$why" ]; then
		flush
		n=$((n + 1))
		continue
	fi
	# The heading and the source first: a pause may fall between them and
	# the run, as the lesson's question does.
	flush
	$lesson && ask "$kind"
	{ "r$n"; } >"$part"
	flush
	n=$((n + 1))
done

if $lesson; then
	echo "You were right $right times out of $asked_count." >"$part"
	flush
	[ -n "$state" ] && rm -f "$state/lesson"
fi
exit 0
