#include "runner.hpp"

#include <sys/signalfd.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "check.hpp"
#include "namespaces.hpp"
#include "process.hpp"

namespace harness {
namespace {

} // namespace

namespace {

std::unique_ptr<Filter>
filter_for(const Place &place)
{
	return std::make_unique<Filter>(
	    place.namespaces == Namespaces::none, place.forks_traced);
}

} // namespace

Runner::Runner()
    : probed_as_(geteuid()), proc_(open_own_proc()),
      place_(probe_place(terminals_, proc_.get())), filter_(filter_for(place_))
{
	remove_stale_run_folders();
	if (place_.namespaces == Namespaces::direct) {
		network_.reset(make_empty_network());
		shared_ = make_shared_root(network_.get(), place_.own_proc,
		    place_.own_nodes, place_.ipc_limits, proc_.get());
	}
	// Every change of a child's state, as a descriptor to poll: SIGCHLD,
	// held back for it. The runs' first processes set their own mask.
	sigset_t chld;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	if (sigprocmask(SIG_BLOCK, &chld, &caller_mask_) != 0)
		fail("sigprocmask(SIG_BLOCK, SIGCHLD)");
	child_events_.reset(signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC));
	if (!child_events_.open()) {
		int error = errno;
		sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
		errno = error;
		fail("signalfd(SIGCHLD)");
	}
}

Runner::~Runner()
{
	child_events_.reset();
	sigprocmask(SIG_SETMASK, &caller_mask_, nullptr);
}

Result
Runner::run(const std::string &program, const Options &options)
{
	Process process(*this, program, options);
	if (options.child_killed) {
		pid_t child = process.await_writing_child();
		if (child == -1 || !process.kill_and_await(child))
			throw std::runtime_error("the child never blocked in "
						 "a write, so it could not be "
						 "killed there");
	}
	return process.finish();
}

int
Runner::shared_ipc() const
{
	// A worker forked from the maker, or a run beside another, would
	// share it with a run that lasts.
	return place_.namespaces == Namespaces::direct &&
		shared_.maker == getpid() && live_runs_.empty()
	    ? shared_.ipc.get()
	    : -1;
}

std::set<pid_t>
Runner::others() const
{
	std::set<pid_t> found = live_runs_;
	found.insert(keeper_.pid());
	return found;
}

const Place &
Runner::place()
{
	if (probed_as_ != geteuid()) {
		probed_as_ = geteuid();
		place_ = probe_place(terminals_, proc_.get());
		filter_ = filter_for(place_);
	}
	return place_;
}

std::string
Runner::containment_line()
{
	return harness::containment_line(place(), memory_bounded());
}

bool
Runner::await_child(Clock::time_point deadline)
{
	struct pollfd ready = { child_events(), POLLIN, 0 };
	int n = poll(&ready, 1, until(deadline));
	if (n == -1)
		fail("poll SIGCHLD");
	if (n == 0)
		return false;
	// Read dry: the signals of many children are told as one.
	signalfd_siginfo info;
	while (read(ready.fd, &info, sizeof info) == sizeof info)
		;
	tracer_.serve();
	return true;
}

} // namespace harness
