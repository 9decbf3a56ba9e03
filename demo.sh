#!/bin/sh
# Runs fork_wait and fork_pids on this terminal, through a pipe, through a
# pipe with their output line-buffered, and through a pipe under strace, and
# says after each run what to notice and why.
# Usage: demo.sh FORK_WAIT FORK_PIDS
fork_wait=$1
fork_pids=$2

heading() {
	printf '\n== %s\n' "$*"
}

# One reading, a line per argument.
note() {
	printf -- '-> %s\n' "$1"
	shift
	for line; do
		printf '   %s\n' "$line"
	done
}

# Whether a tool is installed; where it is not, says so and what it would
# have shown.
have() {
	command -v "$1" >/dev/null 2>&1 && return 0
	tool=$1 first=$2
	shift 2
	note "skipped: $tool is not installed; $first" "$@"
	return 1
}

# The pipe run again, its output thrown away, and the calls that tell the
# story, each named for the process that made it.
trace() {
	program=$1
	heading "strace -f ${program##*/} | cat"
	have strace "it would show which" \
	    "process writes what (Debian: apt install strace)." || return 1
	log=$(mktemp) || return 1
	if ! strace -f -qq -s 256 -e signal=none -o "$log" \
	    -e trace=clone,clone3,fork,vfork,write,wait4,exit_group \
	    "$program" | cat >/dev/null; then
		note "skipped: strace could not trace here."
		rm -f "$log"
		return 1
	fi
	awk '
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
	call ~ /^write\(/ && call !~ /^write\(1,/ { next }
	call ~ /^(clone3?|v?fork)\(/ { sub(/\(.*\)/, "(...)", call) }
	{
		sub(/\) +=/, ") =", call)
		printf "%-6s %-7s %s\n", pid == parent ? "parent" : "child", \
		    pid, call
	}' "$log"
	rm -f "$log"
}

line_buffered() {
	program=$1
	heading "stdbuf -oL ${program##*/} | cat"
	have stdbuf "it would make the" \
	    "output line-buffered through the pipe (GNU coreutils)." ||
		return 1
	stdbuf -oL "$program" | cat
}

heading fork_wait
"$fork_wait"
note "Two lines, the child's first: on a terminal standard output is" \
    "line-buffered, so the child's newline sent its line out before _exit."

heading "fork_wait | cat"
"$fork_wait" | cat
note "The child's line is gone: on a pipe standard output is fully" \
    "buffered, and the line was still in the child's buffer when" \
    "_exit(25) ended it, flushing nothing."

line_buffered "$fork_wait" &&
	note "The child's line is back: stdbuf made standard output" \
	    "line-buffered before main, so the buffering mode, not the" \
	    "pipe, decides."

trace "$fork_wait" &&
	note "The child ends with 25 without a single write; the parent" \
	    "writes its line only after wait4 has returned the child's pid."

heading fork_pids
"$fork_pids"
note "The opening line once: it went out at its newline, before fork." \
    "The last two lines may come in either order."

heading "fork_pids | cat"
"$fork_pids" | cat
note "The opening line twice: it was still in the buffer at fork, and" \
    "each process wrote its own copy when it exited, the child first."

line_buffered "$fork_pids" &&
	note "The opening line once: line-buffered, it went out before" \
	    "fork, and the child's copy of the buffer was empty."

trace "$fork_pids" &&
	note "Both processes write the opening line, the child first:" \
	    "each empties its own copy of the buffer when it exits."
exit 0
