#!/bin/sh
# Runs fork_wait and fork_pids on this terminal, through a pipe, through a
# pipe with their output line-buffered, and through a pipe under strace, and
# says after each run what to notice and why. On a terminal it waits for
# Enter between the two programs.
# Usage: demo.sh FORK_WAIT FORK_PIDS
fork_wait=$1
fork_pids=$2
if [ -t 1 ]; then terminal=true; else terminal=false; fi

# Prints a command as its heading, each "$variable" in it by its name, and
# runs that same text; a command whose tool is not installed is skipped.
show() {
	printf '== %s\n' "$(printf '%s\n' "$1" | awk '{ gsub(/"\$?/, ""); print }')"
	tool=${1%% *}
	case $tool in
	\"*) ;;
	*)
		if ! command -v "$tool" >/dev/null 2>&1; then
			case $tool in
			strace) where="Debian: apt install strace" ;;
			*) where="it comes with GNU coreutils" ;;
			esac
			note "skipped: $tool is not installed ($where)."
			return 1
		fi
		;;
	esac
	eval "$1"
}

# One reading, a line per argument.
note() {
	printf -- '-> %s\n' "$1"
	shift
	for line; do
		printf '   %s\n' "$line"
	done
}

# The first run of each program is meant for a terminal: why it printed
# what it did, if it was on one.
first_run() {
	if $terminal; then
		printf '%s\n' "$1"
	else
		echo "Not a terminal here, so buffered as in the pipe run below."
	fi
}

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

pause() {
	printf 'Press Enter for fork_pids. '
	read -r answer
}

# The calls in strace's log that tell the story, each named for the process
# that made it; a write as the call and its count, then the bytes it wrote,
# a line to a line. False if the log holds none.
calls() {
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
	call !~ /^(clone3?|v?fork|write|wait4|exit_group)\(/ { next }
	call ~ /^write\(/ && call !~ /^write\(1, "/ { next }
	{
		sub(/\) +=/, ") =", call)
		who = pid == parent ? "parent" : "child"
		shown++
	}
	call ~ /^(clone3?|v?fork)\(/ { sub(/\(.*\)/, "(...)", call) }
	call !~ /^write\(/ {
		printf "%-6s %s\n", who, call
		next
	}
	{
		# The bytes end at the last quote; strace escapes any within.
		match(call, /"[^"]*$/)
		bytes = substr(call, 11, RSTART - 11)
		rest = substr(call, RSTART + 1)
		sub(/^\.\.\./, "", rest)
		printf "%-6s write(1, ...%s\n", who, rest
		line = ""
		for (i = 1; i <= length(bytes); i++) {
			c = substr(bytes, i, 1)
			if (c == "\\") {
				c = substr(bytes, ++i, 1)
				if (c == "n") {
					printf "         %s\n", line
					line = ""
					continue
				}
				if (c != "\\" && c != "\"")
					c = "\\" c
			}
			line = line c
		}
		if (line != "")
			printf "         %s\n", line
	}
	END { exit !shown }' "$1"
}

# A run under strace, then its calls.
trace() {
	log=$(mktemp) || return 1
	traced=false
	if show "$1"; then
		if calls "$log"; then
			traced=true
		else
			note "skipped: strace could not trace here."
		fi
	fi
	rm -f "$log"
	$traced
}

show '"$fork_wait"'
note "In English: \"[child] ends with code 25 ...\", \"[parent] child's code 25 ...\"." \
    "$(first_run "On a terminal each newline flushes: the child's line got out before _exit.")"
show '"$fork_wait" | cat'
note "The child's line is lost: through a pipe it sat in the buffer, and _exit(25)" \
    "flushes nothing; exit(0), which fork_pids' child calls, flushes first."
show 'stdbuf -oL "$fork_wait" | cat' &&
	note "The child's line is back: stdbuf made stdout line-buffered before main."
trace 'strace -f -s 256 -o "$log" "$fork_wait" | cat >/dev/null' &&
	note "clone(...) is fork, wait4 wait; exit_group ends a process with its code," \
	    "under exit and _exit alike. The child never writes: its line is lost."
echo
if $terminal && [ -t 0 ]; then
	pause
elif $terminal && input=$(workflow_input); then
	pause <"$input"
fi

show '"$fork_pids"'
note "In English: \"At the start I am the parent process with pid ...\"," \
    "\"I am the parent process with pid ... and parent ...\" (the demo's shell)," \
    "\"I am the child process with pid ... and parent ...\"." \
    "$(first_run "Opening line once: out at its newline, before fork. The others: either order.")"
show '"$fork_pids" | cat'
note "The opening line twice: at fork it was still in the buffer, and the child's" \
    "copy says \"I am the parent\": the parent wrote it there. Each goes out at" \
    "exit, the child's first: the parent flushes only after wait has returned."
show 'stdbuf -oL "$fork_pids" | cat' &&
	note "Once: line-buffered, it went out before fork. Also once: fflush(stdout)" \
	    "before fork, setvbuf _IOLBF or _IONBF, _exit in the child (losing its line)."
trace 'strace -f -s 256 -o "$log" "$fork_pids" | cat >/dev/null' &&
	note "Each process writes its whole buffer in one write as it ends, the parent" \
	    "only after wait4. The parent's parent is strace now: strace started it."
exit 0
