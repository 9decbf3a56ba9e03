#include "process.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "check.hpp"
#include "contain.hpp"
#include "descriptor.hpp"
#include "end.hpp"
#include "memory.hpp"
#include "namespaces.hpp"
#include "place.hpp"
#include "proc.hpp"
#include "remains.hpp"
#include "root.hpp"
#include "start.hpp"

namespace harness {
namespace {

// Both ends of a pipe, owned.
struct Pipe {
	Descriptor read;
	Descriptor write;
};

Pipe
pipe_for(const char *what)
{
	int ends[2];
	check(pipe2(ends, O_CLOEXEC), std::string("pipe2, ") + what);
	return { Descriptor(ends[0]), Descriptor(ends[1]) };
}

// The program reads no environment; it gets a home of its own, and the
// sanitizers' settings so that a sanitized build runs as the tests say.
std::vector<std::string>
environment_for(const Options &options, const std::string &work, bool traced)
{
	std::vector<std::string> variables = { "PATH=/usr/bin:/bin",
		"HOME=" + work, "TMPDIR=" + work };
	for (const char *name :
	    { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
		const char *value = std::getenv(name);
		std::string setting = value == nullptr ? "" : value;
		// The leak check at exit needs a thread, which the process
		// limit of 1 refuses, and to trace the program, which a
		// followed one refuses; it fails the run if it cannot.
		if ((options.fork_refused || traced) &&
		    std::strcmp(name, "ASAN_OPTIONS") == 0)
			setting += setting.empty() ? "detect_leaks=0"
						   : ":detect_leaks=0";
		if (!setting.empty())
			variables.push_back(std::string(name) + "=" + setting);
	}
	return variables;
}

std::vector<char *>
pointers_to(std::vector<std::string> &words)
{
	std::vector<char *> pointers;
	pointers.reserve(words.size() + 1);
	std::transform(words.begin(), words.end(), std::back_inserter(pointers),
	    [](std::string &word) { return word.data(); });
	pointers.push_back(nullptr);
	return pointers;
}

// AddressSanitizer reserves terabytes of address space for its shadow, and
// the programs a sanitized suite runs are sanitized too.
constexpr rlim_t address_space =
#ifdef SANITIZED
    RLIM_INFINITY;
#else
    address_space_bound;
#endif

// How long a run met in its exit at its limit is given to end: bounded,
// since a program can stretch its exit (a socket that lingers).
constexpr std::chrono::seconds exit_grace{ 5 };

// Reads what is ready on stream into text, and closes it at its end.
void
read_or_close(Descriptor &stream, std::string &text, const char *what)
{
	char buffer[4096];
	ssize_t n = read(stream.get(), buffer, sizeof buffer);
	if (n > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	else if (n == 0 || errno == EIO) // EIO: the terminal's last holder left
		stream.reset();
	else if (errno != EINTR && errno != EAGAIN)
		fail(std::string("read ") + what);
}

// At most one byte past the bound, which tells that it was passed.
std::string
read_file(int fd)
{
	std::string text;
	char buffer[4096];
	ssize_t n;
	off_t at = 0;
	while (text.size() <= output_bound &&
	    (n = pread(fd, buffer, sizeof buffer, at)) > 0) {
		text.append(buffer, static_cast<std::size_t>(n));
		at += n;
	}
	return text;
}

// The run's first process borrows this process's memory until its exec,
// as posix_spawn's child does: copying it would cost more than the rest of
// a run. In a frame of its own, so that it borrows nothing else.
[[gnu::noinline]] pid_t
spawn(const Start &start)
{
	// NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.vfork)
	pid_t pid = vfork();
	if (pid == 0)
		start_contained(start); // NOLINT(clang-analyzer-unix.Vfork)
	return pid;
}

// Killed any earlier, the child could be anywhere: before its write, or
// in the exit of a runtime (a sanitizer's) whose helper would outlive it.
bool
blocked_in_write(pid_t pid)
{
	// While a process sleeps in a system call, its number comes first.
	// musl's stdio writes with writev.
	std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
	std::string number;
	return syscall >> number &&
	    (number == std::to_string(SYS_write) ||
		number == std::to_string(SYS_writev));
}

} // namespace

// Whatever step fails, the error names the program first.
Process::Process(
    Runner &runner, const std::string &program, const Options &options)
try : runner_(runner), options_(options),
    deadline_(Clock::now() + options.limit), folder_(program),
    own_id_(runner.place().own_ids) {
	const Place &here = runner_.place();
	std::vector<std::string> words{ folder_.program() };
	words.insert(words.end(), options.args.begin(), options.args.end());
	std::vector<char *> argv = pointers_to(words);
	std::vector<std::string> variables =
	    environment_for(options, folder_.work(), here.forks_traced);
	std::vector<char *> envp = pointers_to(variables);
	std::vector<std::string> visible;
	std::transform(options.visible.begin(), options.visible.end(),
	    std::back_inserter(visible), [](const std::string &folder) {
		    return std::filesystem::canonical(folder).string();
	    });
	// Folders that a test names are no part of the shared root.
	const int shared_root =
	    options.visible.empty() ? runner_.shared_root() : -1;
	shared_ipc_ = shared_root != -1 && runner_.shared_ipc() != -1;
	std::vector<RootStep> root_steps;
	if (here.namespaces != Namespaces::none && shared_root == -1)
		root_steps = plan_root(folder_.root(), folder_.top(),
		    folder_.work(), visible, here.own_proc, here.own_nodes);
	const std::string users = user_map();
	const std::string groups = group_map();

	OutputEnds output =
	    open_output(options.output, folder_.top(), runner_.terminals());
	out_ = std::move(output.ours);
	held_ = std::move(output.held);
	filler_ = output.filler;
	Descriptor in;
	if (options.typed.empty())
		in.reset(check(
		    open("/dev/null", O_RDONLY | O_CLOEXEC), "open /dev/null"));
	else if (is_terminal(options.output)) {
		in.reset(check(fcntl(output.theirs.get(), F_DUPFD_CLOEXEC, 3),
		    "F_DUPFD_CLOEXEC, the terminal as input"));
		auto size = static_cast<ssize_t>(options.typed.size());
		if (write(out_.get(), options.typed.data(),
			options.typed.size()) != size)
			fail("write, typing on the terminal");
	} else {
		in.reset(check(memfd_create("input", MFD_CLOEXEC),
		    "memfd_create, the typed input"));
		auto size = static_cast<ssize_t>(options.typed.size());
		if (write(in.get(), options.typed.data(),
			options.typed.size()) != size ||
		    lseek(in.get(), 0, SEEK_SET) != 0)
			fail("write, the typed input");
	}
	Pipe err = pipe_for("the program's standard error");
	err_ = std::move(err.read);
	Pipe report = pipe_for("the start's report");
	const Start start = { .path = argv[0],
		.argv = argv.data(),
		.envp = envp.data(),
		.top = folder_.top().c_str(),
		.work = folder_.work().c_str(),
		.root = folder_.root().c_str(),
		.root_steps = &root_steps,
		.traced = here.forks_traced,
		.in = in.get(),
		.out = output.theirs.get(),
		.err = err.write.get(),
		.report = report.write.get(),
		.processes = options.fork_refused ? 1 : process_bound,
		.address_space = address_space,
		.file_size = output_bound + 1,
		.sigpipe_ignored = options.sigpipe_ignored,
		.sigchld_ignored = options.sigchld_ignored,
		.own_id = own_id_,
		.namespaces = here.namespaces,
		.ipc_limits = here.ipc_limits,
		.proc = runner_.proc(),
		.user_map = users.c_str(),
		.group_map = groups.c_str(),
		.filter = &runner_.filter(),
		.network = here.namespaces == Namespaces::direct
		    ? runner_.network()
		    : -1,
		.shared_root = shared_root,
		.ipc = shared_ipc_ ? runner_.shared_ipc() : -1,
		.memory = runner_.memory_group(),
		.memory_path = runner_.memory_path().c_str() };

	pid_ = check(spawn(start), "vfork");
	runner_.live_runs().insert(pid_);
	runner_.keeper().started(pid_, own_id_ ? run_id(pid_) : 0,
	    own_id_ && here.namespaces == Namespaces::none, folder_.top());
	// The program's ends are its own now.
	in.reset();
	output.theirs.reset();
	err.write.reset();
	report.write.reset();

	Failure failure{};
	ssize_t told = read(report.read.get(), &failure, sizeof failure);
	// The limit is the program's, from its exec: the run's start, which
	// the kernel's locks shared with every other run on the machine can
	// hold for seconds, is no part of it.
	deadline_ = Clock::now() + options.limit;
	// Held, so that the program's exit does not wait for its mount
	// namespace to be taken down (Keeper::drop). Its exec is made.
	if (told == 0 && here.namespaces != Namespaces::none)
		mounts_.reset(
		    open(("/proc/" + std::to_string(pid_) + "/ns/mnt").c_str(),
			O_RDONLY | O_CLOEXEC));
	if (told == 0 && here.forks_traced)
		forks_ = std::make_unique<Forks>(runner_.tracer(), pid_);
	if (told != 0) {
		forks_.reset();
		runner_.live_runs().erase(pid_);
		waitpid(pid_, nullptr, 0);
		runner_.keeper().ended(pid_);
		finished_ = true;
		const bool whole = told == sizeof failure;
		throw std::system_error(whole ? failure.error : EIO,
		    std::generic_category(),
		    whole ? describe(failure)
			  : "its first process ended before it told why");
	}
} catch (const std::system_error &e) {
	std::string what = e.what();
	const std::string why = ": " + e.code().message();
	if (what.ends_with(why))
		what.resize(what.size() - why.size());
	throw std::system_error(e.code(), "starting " + program + ": " + what);
}

Process::~Process()
{
	if (!finished_) {
		kill_all();
		try {
			end_all();
			if (shared_ipc_)
				runner_.empty_shared_ipc();
		} catch (...) {
			// Without /proc, what it left is the subreaper's.
		}
		runner_.keeper().ended(pid_);
	}
}

pid_t
Process::await_writing_child()
{
	// The kernel tells no one that a process has blocked in a write, so
	// this alone looks at intervals.
	while (Clock::now() < deadline_) {
		runner_.tracer().serve();
		std::vector<pid_t> children = children_of(pid_);
		auto writing = std::find_if(
		    children.begin(), children.end(), blocked_in_write);
		if (writing != children.end())
			return *writing;
		// Held back itself with no child, the program has none to come:
		// it never forked, or its child ended without a blocked write.
		if (children.empty() && blocked_in_write(pid_))
			return -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return -1;
}

bool
Process::kill_and_await(pid_t pid)
{
	// A pidfd names this very process, and polls readable once it has
	// exited, though it is not our child. Called through syscall(2): the
	// C library may lack the wrappers.
	int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	if (fd == -1)
		return false;
	bool gone = false;
	if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) {
		struct pollfd exit = { fd, POLLIN, 0 };
		gone = poll(&exit, 1, until(deadline_)) == 1;
	}
	close(fd);
	return gone;
}

void
Process::kill_all() const noexcept
{
	// The first process is not reaped before this, so its pid, and so
	// the run's id, is still the run's. One kill(2) reaches all of the
	// uid, or of the group, before any of them can exit: a process that
	// died first would wake its children's parent-death signals.
	if (own_id_) {
		sweep(run_id(pid_));
		kill(pid_, SIGKILL);
		return;
	}
	kill(-pid_, SIGKILL);
	kill(pid_, SIGKILL);
	try {
		const std::set<pid_t> others = runner_.others();
		for (pid_t child : children_of(getpid()))
			if (!others.contains(child))
				kill(child, SIGKILL);
	} catch (...) {
		// Without /proc only the program's own group is killed.
	}
}

std::vector<Leftover>
Process::end_all()
{
	runner_.live_runs().erase(pid_);
	if (own_id_)
		return end_run(runner_, run_id(pid_), pid_, as_left_);
	return end_left_behind(runner_.others(), pid_, as_left_);
}

void
Process::note_as_left()
{
	if (as_left_.empty())
		as_left_ = processes_of(runner_.others(),
		    own_id_ ? std::optional<uid_t>(run_id(pid_)) : std::nullopt,
		    pid_);
}

bool
Process::record_end(Result &result) const
{
	// Seen but not reaped: the pid, and the id, stay the run's. A traced
	// program's stops are seen here too, and are not its end.
	siginfo_t end{};
	if (check(waitid(P_PID, static_cast<id_t>(pid_), &end,
		      WEXITED | WNOHANG | WNOWAIT),
		"waitid") != 0 ||
	    end.si_pid != pid_ || end.si_code == CLD_TRAPPED)
		return false;
	if (end.si_code == CLD_EXITED)
		result.exit_code = end.si_status;
	else
		result.signal = end.si_status;
	return true;
}

Result
Process::finish()
{
	Result result;
	result.pid = pid_;
	result.id = own_id_ ? run_id(pid_) : getuid();
	result.work_dir = folder_.work();
	if (held_.open()) {
		check(tcflow(held_.get(), TCOON), "tcflow TCOON");
		held_.reset();
	}
	// A file has no end to wait for: it is read once the program is gone.
	Descriptor file;
	if (options_.output == Output::file)
		std::swap(file, out_);

	bool gone = false;
	bool exit_awaited = false;
	while (!gone || out_.open() || err_.open()) {
		runner_.tracer().serve();
		if (!gone && record_end(result)) {
			gone = true;
			runner_.keeper().drop(mounts_);
			if (forks_)
				forks_->ended();
			// What still holds the output open is left behind;
			// it gets a moment, not the whole limit.
			deadline_ = std::min(deadline_,
			    Clock::now() + std::chrono::milliseconds(100));
			continue;
		}
		if (Clock::now() >= deadline_) {
			// Met in its exit, as on a loaded machine where the
			// kernel takes its mount namespace down before its
			// parent may see it end: it has done all it will, and
			// is judged by its own end, within a bound.
			if (!gone && !exit_awaited && exiting(pid_)) {
				exit_awaited = true;
				deadline_ = Clock::now() + exit_grace;
				continue;
			}
			if (!gone)
				result.timed_out = true;
			note_as_left();
			kill_all();
			if (gone) {
				out_.reset();
				err_.reset();
				continue;
			}
		}
		struct pollfd ready[3] = { { out_.get(), POLLIN, 0 },
			{ err_.get(), POLLIN, 0 },
			{ runner_.child_events(), POLLIN, 0 } };
		check(poll(ready, 3, until(deadline_)),
		    "poll the run's output and SIGCHLD");
		if (ready[0].revents != 0)
			read_or_close(out_, result.out, "standard output");
		if (ready[1].revents != 0)
			read_or_close(err_, result.err, "standard error");
		if (ready[2].revents != 0)
			runner_.await_child(Clock::now());
		if (result.out.size() > output_bound ||
		    result.err.size() > output_bound) {
			result.flooded = true;
			note_as_left();
			kill_all();
			out_.reset();
			err_.reset();
		}
	}
	if (file.open()) {
		result.out = read_file(file.get());
		file.reset();
		result.flooded |= result.out.size() > output_bound;
	}
	result.out.erase(0, std::min(filler_, result.out.size()));
	result.out.resize(std::min(result.out.size(), output_bound));
	result.err.resize(std::min(result.err.size(), output_bound));
	if (forks_)
		result.children = forks_->children();
	forks_.reset();
	result.left_behind = end_all();
	finished_ = true;
	if (shared_ipc_)
		runner_.empty_shared_ipc();
	if (own_id_ && runner_.place().namespaces == Namespaces::none)
		remove_remains(result.id);
	result.cleanup_failure = folder_.remove();
	runner_.keeper().ended(pid_);
	return result;
}

} // namespace harness
