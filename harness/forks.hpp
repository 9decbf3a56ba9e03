// Which children a program forked, as ptrace's fork events tell its
// tracer: the one way for any user to know a child that is gone by the
// time the run ends, and so to check the pid that the program printed for
// it. The kernel holds the program at each fork until the tracer has heard
// of it, so no event is lost however many forks come, and no other
// process's forks are heard. The run's first process is followed from its
// exec, past the forks of the harness's own, to its end: a build that
// forks a decoy before its one child is known by both. Each child is let
// go at once, and the program's threads too; the children's own forks are
// theirs, not the program's. LeakSanitizer cannot stop a traced process
// to look for leaks, so a followed run has its check at exit off.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace harness {

class Forks;

// The tracer of the runs of a process: every stop of every followed
// program goes to it.
class Tracer {
public:
	Tracer() = default;
	Tracer(const Tracer &) = delete;
	Tracer &operator=(const Tracer &) = delete;

	// Serves every stop of every followed program that is waiting;
	// never blocks on a program. Call whenever SIGCHLD came: a run held
	// at a fork waits for it, whichever run's harness is waiting then.
	void serve();

private:
	friend class Forks;
	std::vector<Forks *> followed_;
};

class Forks {
public:
	// Follows program, a child of this process that asked to be traced
	// and has made its exec, where the kernel holds it; nothing is known
	// if it never got there.
	Forks(Tracer &tracer, pid_t program);
	~Forks();
	Forks(const Forks &) = delete;
	Forks &operator=(const Forks &) = delete;

	// Whether the program is still followed.
	bool following() const { return state_ == State::following; }
	// The program has ended: what it forked is all known.
	void ended();
	// Every child it forked, in the order it forked them; nothing where
	// they were not all learnt.
	std::optional<std::vector<pid_t>> children() const;

private:
	friend class Tracer;
	void serve();
	enum class State { following, known, lost };
	void let_go(State state);

	Tracer &tracer_;
	pid_t program_;
	State state_ = State::lost;
	std::vector<pid_t> children_;
};

// Whether this place lets a process trace its own children, probed in a
// child.
bool tracing_allowed();

} // namespace harness
