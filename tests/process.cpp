#include "process.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace harness {
namespace {

constexpr uid_t unprivileged = 65534;

[[noreturn]] void
fail(const std::string &what)
{
	throw std::system_error(errno, std::generic_category(), what);
}

int
check(int result, const char *what)
{
	if (result == -1)
		fail(what);
	return result;
}

void
close_fd(int &fd)
{
	if (fd != -1)
		close(fd);
	fd = -1;
}

// The build tree may be out of that user's reach.
std::string
copy_for_unprivileged(const std::string &program)
{
	char dir[] = "/tmp/process-test-XXXXXX";
	if (mkdtemp(dir) == nullptr)
		fail("mkdtemp");
	check(chmod(dir, 0755), "chmod");
	std::string copy =
	    std::string(dir) + "/" + program.substr(program.rfind('/') + 1);
	std::ifstream in(program, std::ios::binary);
	std::ofstream out(copy, std::ios::binary);
	out << in.rdbuf();
	out.close();
	if (!in || !out)
		throw std::runtime_error("cannot copy " + program);
	check(chmod(copy.c_str(), 0755), "chmod");
	return copy;
}

// What the child needs between fork and exec, all made ready before fork.
struct Start {
	const char *path;
	char *const *argv;
	char *const *envp;
	int in, out, err;
	int report; // where a failed step is told, before _exit(127)
	const Options *options;
};

struct Failure {
	const char *step; // a string literal, so valid in the parent too
	int error;
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void
start_child(const Start &s)
{
	auto attempt = [&s](bool ok, const char *step) {
		if (!ok) {
			Failure failure = { step, errno };
			ssize_t told =
			    write(s.report, &failure, sizeof failure);
			_exit(told == sizeof failure ? 127 : 126);
		}
	};
	attempt(setpgid(0, 0) == 0, "setpgid");
	attempt(dup2(s.in, STDIN_FILENO) != -1, "dup2");
	attempt(dup2(s.out, STDOUT_FILENO) != -1, "dup2");
	attempt(dup2(s.err, STDERR_FILENO) != -1, "dup2");
	sigset_t none;
	sigemptyset(&none);
	attempt(sigprocmask(SIG_SETMASK, &none, nullptr) == 0, "sigprocmask");
	attempt(signal(SIGPIPE, SIG_DFL) != SIG_ERR, "signal");
	attempt(signal(SIGCHLD,
		    s.options->sigchld_ignored ? SIG_IGN : SIG_DFL) != SIG_ERR,
	    "signal");
	if (s.options->fork_refused) {
		// Identity first: with the limit already set, the kernel marks
		// the uid change as over the limit and refuses the exec.
		if (geteuid() == 0) {
			attempt(setgroups(0, nullptr) == 0, "setgroups");
			attempt(setgid(unprivileged) == 0, "setgid");
			attempt(setuid(unprivileged) == 0, "setuid");
		}
		struct rlimit one = { 1, 1 };
		attempt(setrlimit(RLIMIT_NPROC, &one) == 0, "setrlimit");
	}
	execve(s.path, s.argv, s.envp);
	attempt(false, "execve");
	_exit(127);
}

// Reads what is ready on fd into text, and closes fd at its end.
void
drain(int &fd, std::string &text)
{
	char buffer[4096];
	ssize_t n = read(fd, buffer, sizeof buffer);
	if (n > 0)
		text.append(buffer, static_cast<std::size_t>(n));
	else if (n == 0 || errno == EIO) // EIO: the terminal's last holder left
		close_fd(fd);
	else if (errno != EINTR && errno != EAGAIN)
		fail("read");
}

std::string
read_all(int fd)
{
	std::string text;
	char buffer[4096];
	ssize_t n;
	off_t at = 0;
	while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
		text.append(buffer, static_cast<std::size_t>(n));
		at += n;
	}
	if (n == -1)
		fail("pread");
	return text;
}

// The test process is a subreaper: whatever a program left unreaped has
// become its child.
std::vector<pid_t>
reap_left_behind()
{
	std::vector<pid_t> left;
	pid_t child;
	while ((child = waitpid(-1, nullptr, WNOHANG)) != -1) {
		if (child > 0) {
			left.push_back(child);
			continue;
		}
		for (pid_t live : children_of(getpid())) {
			kill(live, SIGKILL);
			waitpid(live, nullptr, 0);
			left.push_back(live);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return left;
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

void
make_raw(int fd)
{
	struct termios mode;
	check(tcgetattr(fd, &mode), "tcgetattr");
	cfmakeraw(&mode);
	check(tcsetattr(fd, TCSANOW, &mode), "tcsetattr");
}

// Killed any earlier, the child could be anywhere: before its write, or
// in the exit of a runtime (a sanitizer's) whose helper would outlive it.
bool
blocked_in_write(pid_t pid)
{
	// While a process sleeps in a system call, its number comes first.
	std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
	std::string number;
	return syscall >> number && number == std::to_string(SYS_write);
}

} // namespace

std::vector<pid_t>
children_of(pid_t ppid)
{
	std::vector<pid_t> found;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::ifstream stat(entry.path() / "stat");
		std::string line;
		if (!std::getline(stat, line))
			continue; // ended meanwhile
		// The name in parentheses may hold anything; the fields after
		// its closing parenthesis are the state and the parent.
		std::istringstream fields(line.substr(line.rfind(')') + 1));
		char state = 0;
		pid_t parent = 0;
		if (fields >> state >> parent && parent == ppid && state != 'Z')
			found.push_back(std::stoi(name));
	}
	return found;
}

Process::Process(const std::string &program, const Options &options)
    : options_(options),
      deadline_(std::chrono::steady_clock::now() + options.limit)
{
	std::string path = program;
	if (options.fork_refused && geteuid() == 0) {
		path = copy_ = copy_for_unprivileged(program);
		copy_dir_ = copy_.substr(0, copy_.rfind('/'));
	}

	std::vector<std::string> words{ path };
	words.insert(words.end(), options.args.begin(), options.args.end());
	std::vector<char *> argv = pointers_to(words);

	std::vector<std::string> variables;
	for (char **v = environ; *v != nullptr; ++v)
		variables.emplace_back(*v);
	if (options.fork_refused) {
		// A sanitized program's leak check at exit needs a thread,
		// which the process limit of 1 refuses; it fails the run if it
		// cannot.
		auto asan = std::find_if(variables.begin(), variables.end(),
		    [](const std::string &v) {
			    return v.rfind("ASAN_OPTIONS=", 0) == 0;
		    });
		if (asan == variables.end())
			variables.emplace_back("ASAN_OPTIONS=detect_leaks=0");
		else
			*asan += ":detect_leaks=0";
	}
	std::vector<char *> envp = pointers_to(variables);

	int in = check(open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
	int child_out = -1;
	switch (options.output) {
	case Output::terminal:
	case Output::stopped_terminal: {
		out_ = check(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC),
		    "posix_openpt");
		check(grantpt(out_), "grantpt");
		check(unlockpt(out_), "unlockpt");
		child_out =
		    check(open(ptsname(out_), O_RDWR | O_NOCTTY | O_CLOEXEC),
			"ptsname");
		make_raw(child_out);
		if (options.output == Output::stopped_terminal) {
			check(tcflow(child_out, TCOOFF), "tcflow");
			slave_ =
			    check(fcntl(child_out, F_DUPFD_CLOEXEC, 3), "dup");
		}
		break;
	}
	case Output::pipe:
	case Output::full_pipe: {
		int ends[2];
		check(pipe2(ends, O_CLOEXEC), "pipe");
		out_ = ends[0];
		child_out = ends[1];
		if (options.output == Output::full_pipe) {
			check(fcntl(child_out, F_SETPIPE_SZ, getpagesize()),
			    "F_SETPIPE_SZ");
			check(fcntl(child_out, F_SETFL, O_NONBLOCK), "F_SETFL");
			const std::vector<char> page(
			    static_cast<std::size_t>(getpagesize()));
			ssize_t n;
			while ((n = write(
				    child_out, page.data(), page.size())) > 0)
				filler_ += static_cast<std::size_t>(n);
			if (errno != EAGAIN)
				fail("filling the pipe");
			check(fcntl(child_out, F_SETFL, 0), "F_SETFL");
		}
		break;
	}
	case Output::file: {
		char tmpl[] = "/tmp/process-test-out-XXXXXX";
		out_ = check(mkostemp(tmpl, O_CLOEXEC), "mkostemp");
		unlink(tmpl);
		child_out = check(fcntl(out_, F_DUPFD_CLOEXEC, 3), "dup");
		break;
	}
	}
	int err_ends[2];
	check(pipe2(err_ends, O_CLOEXEC), "pipe");
	err_ = err_ends[0];
	int report[2];
	check(pipe2(report, O_CLOEXEC), "pipe");

	pid_ = check(fork(), "fork");
	if (pid_ == 0)
		start_child({ argv[0], argv.data(), envp.data(), in, child_out,
		    err_ends[1], report[1], &options });
	setpgid(pid_, pid_); // in both processes: no race with kill_all()
	close(in);
	close(child_out);
	close(err_ends[1]);
	close(report[1]);

	Failure failure{};
	ssize_t told = read(report[0], &failure, sizeof failure);
	close(report[0]);
	if (told != 0) {
		waitpid(pid_, nullptr, 0);
		finished_ = true;
		errno = told == sizeof failure ? failure.error : EIO;
		fail("starting " + program + ": " +
		    (told == sizeof failure ? failure.step : "no report"));
	}
}

Process::~Process()
{
	if (!finished_) {
		kill_all();
		while (waitpid(-1, nullptr, 0) > 0) {
		}
	}
	close_fd(out_);
	close_fd(slave_);
	close_fd(err_);
	if (!copy_.empty()) {
		unlink(copy_.c_str());
		rmdir(copy_dir_.c_str());
	}
}

pid_t
Process::await_writing_child()
{
	while (std::chrono::steady_clock::now() < deadline_) {
		std::vector<pid_t> children = children_of(pid_);
		auto writing = std::find_if(
		    children.begin(), children.end(), blocked_in_write);
		if (writing != children.end())
			return *writing;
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
	bool ended = false;
	if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) {
		auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline_ - std::chrono::steady_clock::now());
		int wait_ms = static_cast<int>(std::max<long>(0, left.count()));
		struct pollfd exit = { fd, POLLIN, 0 };
		ended = poll(&exit, 1, wait_ms) == 1;
	}
	close(fd);
	return ended;
}

void
Process::kill_all() const noexcept
{
	kill(-pid_, SIGKILL);
	try {
		for (pid_t child : children_of(getpid()))
			kill(child, SIGKILL);
	} catch (...) {
		// Without /proc only the program's own group is killed.
	}
}

Result
Process::finish()
{
	Result result;
	result.pid = pid_;
	if (slave_ != -1) {
		check(tcflow(slave_, TCOON), "tcflow");
		close_fd(slave_);
	}
	// A file has no end to wait for: it is read once the program is gone.
	int file = -1;
	if (options_.output == Output::file)
		std::swap(file, out_);

	bool reaped = false;
	while (!reaped || out_ != -1 || err_ != -1) {
		int status;
		if (!reaped &&
		    check(waitpid(pid_, &status, WNOHANG), "waitpid") != 0) {
			reaped = true;
			if (WIFEXITED(status))
				result.exit_code = WEXITSTATUS(status);
			else if (WIFSIGNALED(status))
				result.signal = WTERMSIG(status);
		}
		if (std::chrono::steady_clock::now() >= deadline_) {
			result.timed_out = true;
			kill_all();
		}
		struct pollfd ready[2] = { { out_, POLLIN, 0 },
			{ err_, POLLIN, 0 } };
		check(poll(ready, 2, 10), "poll");
		if (ready[0].revents != 0)
			drain(out_, result.out);
		if (ready[1].revents != 0)
			drain(err_, result.err);
	}
	if (file != -1) {
		result.out = read_all(file);
		close(file);
	}
	result.out.erase(0, std::min(filler_, result.out.size()));
	result.left_behind = reap_left_behind();
	finished_ = true;
	return result;
}

Result
run(const std::string &program, const Options &options)
{
	Process process(program, options);
	if (options.child_killed) {
		pid_t child = process.await_writing_child();
		if (child == -1 || !process.kill_and_await(child))
			throw std::runtime_error(
			    program + ": no child blocked in write to kill");
	}
	return process.finish();
}

Options
on(Output output)
{
	Options options;
	options.output = output;
	return options;
}

Options
refusing_fork(Options options)
{
	options.fork_refused = true;
	return options;
}

Options
ignoring_sigchld(Options options)
{
	options.sigchld_ignored = true;
	return options;
}

Options
with_arguments(Options options)
{
	options.args = { "-x", "--", "extra" };
	return options;
}

Options
killing_child(Options options)
{
	options.child_killed = true;
	return options;
}

std::ostream &
operator<<(std::ostream &os, const Result &r)
{
	os << "pid " << r.pid << ", exit " << r.exit_code << ", signal "
	   << r.signal << (r.timed_out ? ", timed out" : "") << "\nstdout: \""
	   << r.out << "\"\nstderr: \"" << r.err << "\"\nleft behind:";
	for (pid_t pid : r.left_behind)
		os << ' ' << pid;
	return os << '\n';
}

} // namespace harness
