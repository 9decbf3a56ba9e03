#include "pool.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <err.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "contain.hpp"
#include "memory.hpp"
#include "place.hpp"
#include "proc.hpp"

namespace {

[[noreturn]] void
fail(const char *call)
{
	throw std::system_error(errno, std::generic_category(), call);
}

// A frame: its length, then its bytes.
bool
write_all(int fd, const std::string &bytes)
{
	for (std::size_t at = 0; at < bytes.size();) {
		ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		at += static_cast<std::size_t>(n);
	}
	return true;
}

std::string
framed(const std::string &bytes)
{
	const std::uint64_t size = bytes.size();
	return std::string(reinterpret_cast<const char *>(&size), sizeof size) +
	    bytes;
}

// The first whole frame of bytes, taken out of it.
std::optional<std::string>
unframed(std::string &bytes)
{
	std::uint64_t size;
	if (bytes.size() < sizeof size)
		return std::nullopt;
	std::memcpy(&size, bytes.data(), sizeof size);
	if (bytes.size() - sizeof size < size)
		return std::nullopt;
	std::string frame = bytes.substr(sizeof size, size);
	bytes.erase(0, sizeof size + size);
	return frame;
}

// A worker's: set once the grader ends, by a signal or its own death.
volatile sig_atomic_t ending = 0;
char children_path[64];

// Ends the run under way: SIGKILL to the worker's children, the run's first
// process among them, after which the harness ends the rest of the run and
// removes its folder as at any end. Again shortly after, for a run that
// was starting.
void
end_run(int /*signal*/)
{
	const int saved = errno;
	ending = 1;
	int fd = open(children_path, O_RDONLY | O_CLOEXEC);
	if (fd != -1) {
		char list[4096];
		ssize_t n = read(fd, list, sizeof list);
		close(fd);
		pid_t pid = 0;
		for (ssize_t i = 0; i <= n; ++i)
			if (i < n && list[i] >= '0' && list[i] <= '9')
				pid = pid * 10 + (list[i] - '0');
			else {
				if (pid > 0)
					kill(pid, SIGKILL);
				pid = 0;
			}
	}
	itimerval again{};
	again.it_value.tv_usec = 50000;
	setitimer(ITIMER_REAL, &again, nullptr);
	errno = saved;
}

// Every child of this process's but those kept, ended and reaped until none
// is left: their own orphans come here as each ends. Within grace they are
// let end by themselves (a runner's keeper ends what its dead maker left,
// by pid), and reaped only once all have; the rest then get SIGKILL.
void
end_children_but(
    const std::vector<pid_t> &kept, std::chrono::milliseconds grace)
{
	const std::string path =
	    "/proc/self/task/" + std::to_string(getpid()) + "/children";
	const auto deadline = std::chrono::steady_clock::now() + grace;
	for (;;) {
		std::ifstream list(path);
		std::vector<pid_t> left;
		for (pid_t pid; list >> pid;)
			if (std::find(kept.begin(), kept.end(), pid) ==
			    kept.end())
				left.push_back(pid);
		if (left.empty())
			return;
		// Not reaped while the grace lasts: a pid the keeper may
		// still signal stays its process's.
		if (std::chrono::steady_clock::now() < deadline &&
		    std::any_of(left.begin(), left.end(), [](pid_t pid) {
			    std::optional<harness::Status> s =
				harness::status_of(pid);
			    return s && s->state != 'Z';
		    })) {
			std::this_thread::sleep_for(
			    std::chrono::milliseconds(10));
			continue;
		}
		for (pid_t pid : left)
			kill(pid, SIGKILL);
		for (pid_t pid : left)
			while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
				;
	}
}

// The pids cgroups of the grader's, its own first and each above it up to
// the hierarchy's top: v1's pids hierarchy where it has one, else v2's.
std::vector<std::filesystem::path>
pids_groups()
{
	std::ifstream self("/proc/self/cgroup");
	std::filesystem::path top;
	std::string group;
	for (std::string line; std::getline(self, line);) {
		const std::size_t first = line.find(':');
		const std::size_t second = line.find(':', first + 1);
		const std::string controllers =
		    line.substr(first + 1, second - first - 1);
		if (controllers == "pids") {
			top = "/sys/fs/cgroup/pids";
			group = line.substr(second + 1);
			break;
		}
		if (line.rfind("0::", 0) == 0) {
			top = "/sys/fs/cgroup";
			group = line.substr(3);
		}
	}
	std::vector<std::filesystem::path> groups;
	if (top.empty())
		return groups;
	for (std::filesystem::path at = top.string() + group;;
	     at = at.parent_path()) {
		groups.push_back(at);
		if (at == top || at == at.parent_path())
			return groups;
	}
}

// How many more processes the pids cgroups above the grader allow, the
// least of their room; none counted where there are none.
std::optional<long>
processes_allowed()
{
	std::optional<long> least;
	for (const std::filesystem::path &at : pids_groups()) {
		std::ifstream max(at / "pids.max");
		std::ifstream current(at / "pids.current");
		long bound = 0;
		long now = 0;
		if (max >> bound && current >> now)
			least =
			    std::min(least.value_or(bound - now), bound - now);
	}
	return least;
}

// How many more processes RLIMIT_NPROC lets this user start: it counts
// every process of the user's, and the runs', which share the user's id
// where they have none of their own. Root is not held to it.
std::optional<long>
processes_of_user_allowed()
{
	rlimit bound{};
	if (geteuid() == 0 || getrlimit(RLIMIT_NPROC, &bound) != 0 ||
	    bound.rlim_cur == RLIM_INFINITY)
		return std::nullopt;
	long mine = 0;
	std::error_code ignored;
	for (const auto &entry :
	    std::filesystem::directory_iterator("/proc", ignored)) {
		const std::string name = entry.path().filename();
		struct stat seen;
		if (name.find_first_not_of("0123456789") == std::string::npos &&
		    stat(entry.path().c_str(), &seen) == 0 &&
		    seen.st_uid == getuid())
			++mine;
	}
	return static_cast<long>(bound.rlim_cur) - mine;
}

// The forks that the pids cgroups above the grader refused, each counted
// in pids.events: in the cgroup whose bound it met (v2), or in the forking
// process's (v1, and v2 mounted with pids_localevents), which is the
// grader's own where its runs have no memory group of their own in that
// hierarchy. A fork refused there is no student's fault.
class Refusals {
public:
	Refusals()
	{
		for (const std::filesystem::path &at : pids_groups())
			if (std::filesystem::path events = at / "pids.events";
			    access(events.c_str(), R_OK) == 0)
				events_.push_back(events);
	}

	std::vector<long> counts() const
	{
		std::vector<long> all;
		all.reserve(events_.size());
		for (const std::string &path : events_) {
			std::ifstream events(path);
			std::string key;
			long max = 0;
			for (long n = 0; events >> key >> n;)
				if (key == "max")
					max = n;
			all.push_back(max);
		}
		return all;
	}

	// Where a fork was refused since before, if anywhere: an error of
	// the grader's.
	void check(const std::vector<long> &before) const
	{
		const std::vector<long> now = counts();
		for (std::size_t i = 0; i < now.size(); ++i)
			if (now[i] != before[i])
				throw std::system_error(EAGAIN,
				    std::generic_category(),
				    "fork, refused at the pids limit of " +
					std::filesystem::path(events_[i])
					    .parent_path()
					    .string());
	}

private:
	std::vector<std::string> events_;
};

// Where a worker stands: its grader, and its two pipes.
struct Ends {
	pid_t grader;
	int in;  // requests
	int out; // answers
};

void serve_requests(harness::Runner &runner, const Pool::Serve &serve,
    const Ends &ends, const Refusals &refusals);

// A worker: it is the subreaper of its runs, as the suite's process is,
// and serves requests, an answer each, until they end. What fails it, its
// own start among them, is its last answer, an error of the grader's; it
// never returns into the grader's code that forked it.
[[noreturn]] void
serve_jobs(const Pool::Serve &serve, const Ends &ends)
{
	int status = 0;
	try {
		// The grader's SIGKILL must end the runs too.
		if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
		    prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
			fail("prctl");
		(void)std::snprintf(children_path, sizeof children_path,
		    "/proc/self/task/%d/children", static_cast<int>(getpid()));
		struct sigaction end {};
		end.sa_handler = end_run;
		end.sa_flags = SA_RESTART;
		sigemptyset(&end.sa_mask);
		for (int signal : { SIGTERM, SIGALRM })
			sigaction(signal, &end, nullptr);
		// A terminal's signals reach the whole group: the grader
		// decides, and ends its workers.
		for (int signal : { SIGINT, SIGHUP, SIGPIPE })
			(void)std::signal(signal, SIG_IGN);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		if (getppid() != ends.grader)
			ending = 1;
		const Refusals refusals;
		// Its own memory group and network: its runs share them with
		// no other worker's, and one run at a time. Ended before the
		// exit, which ends no local.
		harness::Runner runner;
		serve_requests(runner, serve, ends, refusals);
	} catch (const std::exception &e) {
		(void)write_all(ends.out, framed(std::string("e") + e.what()));
		status = 1;
	}
	// Nothing of its runs is left to end: the handler, which kills every
	// child, would kill what the exit itself starts (a leak checker's).
	const itimerval off{};
	setitimer(ITIMER_REAL, &off, nullptr);
	for (int signal : { SIGTERM, SIGALRM })
		(void)std::signal(signal, SIG_IGN);
	std::exit(status);
}

void
serve_requests(harness::Runner &runner, const Pool::Serve &serve,
    const Ends &ends, const Refusals &refusals)
{
	std::string bytes;
	while (ending == 0) {
		std::optional<std::string> request = unframed(bytes);
		if (!request) {
			char buffer[4096];
			ssize_t n = read(ends.in, buffer, sizeof buffer);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			bytes.append(buffer, static_cast<std::size_t>(n));
			continue;
		}
		std::string answer = "a";
		try {
			const std::vector<long> before = refusals.counts();
			answer += serve(runner, *request);
			refusals.check(before);
		} catch (const std::exception &e) {
			answer = std::string("e") + e.what();
		}
		// What a run left as it was ended, its processes killed but
		// come here only once their parent was reaped, is not the
		// next run's; the runner's keeper stays.
		end_children_but(
		    { runner.keeper().pid() }, std::chrono::milliseconds(0));
		if (ending != 0 || !write_all(ends.out, framed(answer)))
			break;
	}
}

std::string
how_it_ended(int status)
{
	if (WIFEXITED(status))
		return "the grader's worker exited with " +
		    std::to_string(WEXITSTATUS(status));
	return std::string("the grader's worker was killed by ") +
	    strsignal(WTERMSIG(status));
}

bool
refused(int error)
{
	return error == EAGAIN || error == ENOMEM || error == EMFILE ||
	    error == ENFILE;
}

} // namespace

Pool::Pool(std::size_t jobs, Serve serve)
    : jobs_(jobs), most_(jobs * most_per_job), serve_(std::move(serve))
{
	// A worker, its run at the run's process bound and the harness's
	// helpers: were more workers than the pids limit or RLIMIT_NPROC
	// holds, a fork of some student's program would be refused, and taken
	// for its fault. Where not even one fits, the class is not graded.
	constexpr long per_worker = 1 + harness::process_bound + 3;
	const std::optional<long> cgroup = processes_allowed();
	const std::optional<long> user = processes_of_user_allowed();
	if (cgroup || user) {
		const long room = std::min(
		    cgroup.value_or(LONG_MAX), user.value_or(LONG_MAX));
		const char *bound =
		    room == cgroup ? "the pids limit" : "RLIMIT_NPROC";
		if (room < per_worker)
			throw std::system_error(EAGAIN, std::generic_category(),
			    std::string(bound) + " leaves room for " +
				std::to_string(std::max(0L, room)) +
				" processes, not the " +
				std::to_string(per_worker) +
				" of a worker and its run");
		const auto fit = static_cast<std::size_t>(room / per_worker);
		if (fit < most_) {
			if (fit < jobs_)
				warnx("--jobs %zu: %s leaves room for %zu",
				    jobs_, bound, fit);
			jobs_ = std::min(jobs_, fit);
			most_ = fit;
		}
	}
	// What a worker killed mid-run leaves comes here, to be ended.
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		fail("prctl");
}

void
Pool::end_orphans()
{
	std::vector<pid_t> kept;
	kept.reserve(workers_.size());
	std::transform(workers_.begin(), workers_.end(),
	    std::back_inserter(kept), [](const Worker &w) { return w.pid; });
	end_children_but(kept, std::chrono::seconds(2));
	harness::remove_dead_memory_groups();
}

Pool::~Pool()
{
	// Busy ones end their runs; idle ones find their requests ended.
	std::erase_if(workers_, [](const Worker &w) { return w.pid == -1; });
	for (Worker &w : workers_) {
		if (w.job)
			kill(w.pid, SIGTERM);
		close(w.to);
	}
	const auto deadline =
	    std::chrono::steady_clock::now() + std::chrono::seconds(10);
	for (Worker &w : workers_) {
		pollfd gone = { w.pidfd, POLLIN, 0 };
		auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (poll(&gone, 1,
			static_cast<int>(std::max<long>(0, left.count()))) != 1)
			kill(w.pid, SIGKILL);
		while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR)
			;
		close(w.pidfd);
		if (w.from != -1)
			close(w.from);
	}
	workers_.clear();
	end_orphans();
}

void
Pool::add(std::string request, Done done, Order order)
{
	(order.first ? first_ : last_)
	    .push_back({ std::move(request), std::move(done), order.waits });
}

Pool::Job
Pool::next()
{
	std::deque<Job> &from = first_.empty() ? last_ : first_;
	Job job = std::move(from.front());
	from.pop_front();
	return job;
}

bool
Pool::start_worker()
{
	int to[2];
	int from[2];
	if (pipe2(to, O_CLOEXEC) != 0) {
		if (refused(errno))
			return false;
		fail("pipe");
	}
	if (pipe2(from, O_CLOEXEC) != 0) {
		const int error = errno;
		close(to[0]);
		close(to[1]);
		errno = error;
		if (refused(errno))
			return false;
		fail("pipe");
	}
	// Nothing the grader has buffered is written a second time.
	(void)std::fflush(nullptr);
	const pid_t grader = getpid();
	pid_t pid = fork();
	if (pid == 0) {
		// Its own two ends alone: another worker's requests end only
		// once the grader closes them.
		const int low = std::min(to[0], from[1]);
		const int high = std::max(to[0], from[1]);
		close_range(3, low - 1, 0);
		close_range(low + 1, high - 1, 0);
		close_range(high + 1, ~0U, 0);
		serve_jobs(
		    serve_, { .grader = grader, .in = to[0], .out = from[1] });
	}
	const int error = errno;
	close(to[0]);
	close(from[1]);
	int pidfd =
	    pid < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	if (pidfd == -1) {
		const int why = pid < 0 ? error : errno;
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		close(to[1]);
		close(from[0]);
		errno = why;
		if (refused(errno))
			return false;
		fail(pid < 0 ? "fork" : "pidfd_open");
	}
	fcntl(from[0], F_SETFL, O_NONBLOCK);
	workers_.push_back({ .pid = pid,
	    .pidfd = pidfd,
	    .to = to[1],
	    .from = from[0],
	    .bytes = {},
	    .job = std::nullopt });
	return true;
}

void
Pool::give(Worker &w, Job job)
{
	// A request is small and the worker's pipe empty: it goes at once.
	// One that cannot go waits for the next worker, as this one has
	// ended.
	if (!write_all(w.to, framed(job.request))) {
		first_.push_front(std::move(job));
		return;
	}
	w.job = std::move(job);
	w.given = std::chrono::steady_clock::now();
}

std::size_t
Pool::counted() const
{
	const auto now = std::chrono::steady_clock::now();
	return static_cast<std::size_t>(std::count_if(
	    workers_.begin(), workers_.end(), [now](const Worker &w) {
		    return w.job && (!w.job->waits || now - w.given < slow);
	    }));
}

int
Pool::until_slow() const
{
	const auto now = std::chrono::steady_clock::now();
	int least = -1;
	for (const Worker &w : workers_)
		if (w.job && w.job->waits && now - w.given < slow) {
			auto left =
			    std::chrono::ceil<std::chrono::milliseconds>(
				w.given + slow - now);
			int ms = static_cast<int>(left.count());
			least = least == -1 ? ms : std::min(least, ms);
		}
	return least;
}

void
Pool::take(Worker &w, bool ended)
{
	while (w.from != -1) {
		char buffer[65536];
		ssize_t n = read(w.from, buffer, sizeof buffer);
		if (n > 0) {
			w.bytes.append(buffer, static_cast<std::size_t>(n));
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno != EAGAIN)
			fail("read");
		if (n == 0) {
			close(w.from);
			w.from = -1;
		}
		break;
	}
	while (std::optional<std::string> answer = unframed(w.bytes)) {
		// What failed the worker, not the student: the grading ends.
		if (answer->rfind('e', 0) == 0)
			throw std::runtime_error(answer->substr(1));
		if (!w.job)
			continue;
		Done done = std::move(w.job->done);
		w.job.reset();
		done(answer->substr(1), "");
	}
	if (!ended)
		return;
	int status = 0;
	while (waitpid(w.pid, &status, 0) < 0)
		if (errno != EINTR)
			fail("waitpid");
	close(w.pidfd);
	close(w.to);
	if (w.from != -1)
		close(w.from);
	w.pid = w.pidfd = w.to = w.from = -1;
	if (!WIFEXITED(status))
		end_orphans();
	// A worker ends by itself only where it failed, which it said; one
	// killed, by a run or by anyone, fails the case it had.
	if (WIFEXITED(status) && (w.job || WEXITSTATUS(status) != 0))
		throw std::runtime_error(how_it_ended(status));
	if (w.job) {
		Done done = std::move(w.job->done);
		w.job.reset();
		done("", how_it_ended(status));
	}
}

int
Pool::run(int signals)
{
	int tries = 0;
	for (;;) {
		std::size_t busy = counted();
		for (Worker &w : workers_)
			if (!w.job && w.from != -1 && waiting() &&
			    busy < jobs_) {
				give(w, next());
				++busy;
			}
		while (waiting() && busy < jobs_ && workers_.size() < most_) {
			if (!start_worker()) {
				const int error = errno;
				if (workers_.empty()) {
					// Refused for now: others' processes
					// end too.
					std::this_thread::sleep_for(
					    std::chrono::milliseconds(100));
					if (++tries == 50) {
						errno = error;
						fail("fork");
					}
					continue;
				}
				warnx("%zu jobs at once, not %zu: %s",
				    workers_.size(), jobs_,
				    std::strerror(error));
				jobs_ = std::min(jobs_, workers_.size());
				most_ = workers_.size();
				break;
			}
			give(workers_.back(), next());
			++busy;
		}
		if (std::none_of(workers_.begin(), workers_.end(),
			[](const Worker &w) { return w.job.has_value(); }) &&
		    !waiting())
			return 0;

		std::vector<pollfd> ready = { { signals, POLLIN, 0 } };
		for (const Worker &w : workers_) {
			ready.push_back({ w.from, POLLIN, 0 });
			ready.push_back({ w.pidfd, POLLIN, 0 });
		}
		// Woken too when a job turns slow, if another could then start.
		const int timeout =
		    waiting() && workers_.size() < most_ ? until_slow() : -1;
		if (poll(ready.data(), ready.size(), timeout) < 0) {
			if (errno == EINTR)
				continue;
			fail("poll");
		}
		if (ready[0].revents != 0) {
			signalfd_siginfo info;
			if (read(signals, &info, sizeof info) == sizeof info)
				return static_cast<int>(info.ssi_signo);
		}
		// A done() may add jobs, not workers.
		for (std::size_t i = 0; i < workers_.size(); ++i) {
			const bool answered = ready[1 + 2 * i].revents != 0;
			const bool ended = ready[2 + 2 * i].revents != 0;
			if (answered || ended)
				take(workers_[i], ended);
		}
		std::erase_if(
		    workers_, [](const Worker &w) { return w.pid == -1; });
	}
}

std::string
packed(const std::vector<std::string> &fields)
{
	std::string bytes;
	for (const std::string &field : fields)
		bytes += std::to_string(field.size()) + "\n" + field;
	return bytes;
}

std::vector<std::string>
unpacked(const std::string &bytes, std::size_t count)
{
	std::vector<std::string> fields(count);
	std::size_t at = 0;
	for (std::string &field : fields) {
		std::size_t end = bytes.find('\n', at);
		if (end == std::string::npos)
			break;
		std::size_t size = std::stoul(bytes.substr(at, end - at));
		field = bytes.substr(end + 1, size);
		at = end + 1 + size;
	}
	return fields;
}
