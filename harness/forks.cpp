#include "forks.hpp"

#include <sys/ptrace.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "proc.hpp"

namespace harness {
namespace {

bool
is_thread(pid_t tid)
{
	std::optional<Status> status = status_of(tid);
	return status && status->group != tid;
}

// A new tracee starts stopped, or is gone if it was killed first; either
// way the kernel reports it at once.
void
release(pid_t tracee)
{
	siginfo_t info{};
	if (waitid(P_PID, static_cast<id_t>(tracee), &info,
		WSTOPPED | WEXITED | __WALL) == 0 &&
	    info.si_code == CLD_TRAPPED)
		ptrace(PTRACE_DETACH, tracee, nullptr, nullptr);
}

} // namespace

Forks::Forks(Tracer &tracer, pid_t program) : tracer_(tracer), program_(program)
{
	tracer_.followed_.push_back(this);
	// Stopped at its exec, or gone if it was killed first.
	siginfo_t stop{};
	if (waitid(P_PID, static_cast<id_t>(program), &stop,
		WSTOPPED | WEXITED | WNOWAIT | __WALL) != 0 ||
	    stop.si_code != CLD_TRAPPED)
		return;
	stop = {};
	waitid(P_PID, static_cast<id_t>(program), &stop, WSTOPPED | __WALL);
	// TRACEEXEC: a later exec is an event, not a SIGTRAP to pass on.
	if (ptrace(PTRACE_SETOPTIONS, program, nullptr,
		PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
		    PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) == 0 &&
	    ptrace(PTRACE_CONT, program, nullptr, nullptr) == 0)
		state_ = State::following;
}

Forks::~Forks()
{
	std::erase(tracer_.followed_, this);
	if (following())
		let_go(State::lost);
}

void
Tracer::serve()
{
	for (Forks *forks : followed_)
		forks->serve();
}

void
Forks::let_go(State state)
{
	// Detaching needs a stopped tracee; a running one is stopped first.
	if (ptrace(PTRACE_DETACH, program_, nullptr, nullptr) != 0 &&
	    ptrace(PTRACE_INTERRUPT, program_, nullptr, nullptr) == 0)
		release(program_);
	state_ = state;
}

void
Forks::serve()
{
	siginfo_t stop{};
	// Stops alone: the program's end is its parent's to collect.
	while (following() &&
	    waitid(P_PID, static_cast<id_t>(program_), &stop,
		WSTOPPED | WNOHANG | __WALL) == 0 &&
	    stop.si_pid == program_) {
		const int signal = stop.si_status & 0xff;
		const int event = stop.si_status >> 8;
		stop = {};
		siginfo_t delivered{};
		if (event == PTRACE_EVENT_EXEC)
			ptrace(PTRACE_CONT, program_, nullptr, nullptr);
		else if (event == PTRACE_EVENT_FORK ||
		    event == PTRACE_EVENT_VFORK ||
		    event == PTRACE_EVENT_CLONE) {
			unsigned long made = 0;
			ptrace(PTRACE_GETEVENTMSG, program_, nullptr, &made);
			const auto child = static_cast<pid_t>(made);
			const bool thread =
			    event == PTRACE_EVENT_CLONE && is_thread(child);
			release(child);
			if (!thread)
				children_.push_back(child);
			ptrace(PTRACE_CONT, program_, nullptr, nullptr);
		} else if (ptrace(PTRACE_GETSIGINFO, program_, nullptr,
			       &delivered) != 0) {
			// Not a signal on its way but a stop (EINVAL): it
			// stopped itself, and is let go stopped; what it forks
			// from then on is not learnt.
			ptrace(PTRACE_DETACH, program_, nullptr, nullptr);
			state_ = State::lost;
		} else
			ptrace(PTRACE_CONT, program_, nullptr, signal);
	}
}

void
Forks::ended()
{
	if (state_ == State::following)
		state_ = State::known;
}

std::optional<std::vector<pid_t>>
Forks::children() const
{
	if (state_ != State::known)
		return std::nullopt;
	return children_;
}

bool
tracing_allowed()
{
	pid_t probe = fork();
	if (probe == 0)
		_exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
	int status = 1;
	return probe > 0 && waitpid(probe, &status, 0) == probe && status == 0;
}

} // namespace harness
