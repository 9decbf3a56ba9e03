# musl's documented difference (docs/learning.md, "With musl"): the cases
# that a sound build against musl fails, each with what it does instead,
# and no others.
# Where FORK_LIBC=musl, ctest expects just these to fail (WILL_FAIL); every
# other case must pass as ever, and a case listed here that passes fails.
# A semicolon would split a reason in two, so none holds one.
#
# musl's standard output starts out line-buffered and learns that it is no
# terminal only at its first write, so the first line goes out at once, pipe
# or not. Its error texts are its own: ECHILD is "No child process", EIO
# "I/O error".
set(differences
	"fork_wait.pipe: the child's line is written, before _exit"
	"fork_wait.file: the child's line is written, before _exit"
	"fork_wait.arguments_pipe: the child's line is written, before _exit"
	"fork_wait.wait_fails_pipe: the child's line is written, then wait: No child process"
	"fork_wait.wait_fails_terminal: wait: No child process"
	"fork_wait.write_fails_hung_up_terminal: write: I/O error"
	"fork_wait.sigpipe_unread_pipe: SIGPIPE ends the writing child, and the parent exits 0"
	"fork_pids.pipe: the opening line is written once, before fork"
	"fork_pids.file: the opening line is written once, before fork"
	"fork_pids.arguments_pipe: the opening line is written once, before fork"
	"fork_pids.wait_fails_pipe: the opening line is written once, then wait: No child process"
	"fork_pids.wait_fails_terminal: wait: No child process"
	"fork_pids.write_fails_hung_up_terminal: write: I/O error, twice"
	"fork_pids.child_killed: the opening line blocks in the full pipe before fork"
)
