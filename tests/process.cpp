#include "process.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
	std::string copy = std::string(dir) + "/" + program.substr(program.rfind('/') + 1);
	std::ifstream in(program, std::ios::binary);
	std::ofstream out(copy, std::ios::binary);
	out << in.rdbuf();
	out.close();
	if (!in || !out)
		throw std::runtime_error("cannot copy " + program);
	check(chmod(copy.c_str(), 0755), "chmod");
	return copy;
}

// Only async-signal-safe calls between fork and exec; the step that fails
// sends its errno back through report.
[[noreturn]] void
start_child(const char *path, char *const argv[], char *const envp[], int in,
    int out, int err, int report, const Options &options)
{
	int step = 0;
	auto attempt = [&](bool ok) {
		++step;
		if (!ok) {
			int failure[2] = { step, errno };
			(void)!write(report, failure, sizeof failure);
			_exit(127);
		}
	};
	attempt(setpgid(0, 0) == 0);
	attempt(dup2(in, STDIN_FILENO) != -1);
	attempt(dup2(out, STDOUT_FILENO) != -1);
	attempt(dup2(err, STDERR_FILENO) != -1);
	sigset_t none;
	sigemptyset(&none);
	attempt(sigprocmask(SIG_SETMASK, &none, nullptr) == 0);
	attempt(signal(SIGPIPE, SIG_DFL) != SIG_ERR);
	attempt(signal(SIGCHLD, options.sigchld_ignored ? SIG_IGN : SIG_DFL) !=
	    SIG_ERR);
	if (options.fork_refused) {
		// Identity first: with the limit already set, the kernel marks
		// the uid change as over the limit and refuses the exec.
		if (geteuid() == 0) {
			attempt(setgroups(0, nullptr) == 0);
			attempt(setgid(unprivileged) == 0);
			attempt(setuid(unprivileged) == 0);
		}
		struct rlimit one = { 1, 1 };
		attempt(setrlimit(RLIMIT_NPROC, &one) == 0);
	}
	execve(path, argv, envp);
	attempt(false);
	_exit(127);
}

void
make_raw(int fd)
{
	struct termios mode;
	check(tcgetattr(fd, &mode), "tcgetattr");
	cfmakeraw(&mode);
	check(tcsetattr(fd, TCSANOW, &mode), "tcsetattr");
}

} // namespace

std::vector<pid_t>
children_of(pid_t ppid)
{
	std::vector<pid_t> found;
	DIR *proc = opendir("/proc");
	if (proc == nullptr)
		fail("/proc");
	while (const struct dirent *entry = readdir(proc)) {
		char *end;
		long pid = std::strtol(entry->d_name, &end, 10);
		if (*end != '\0' || pid <= 0)
			continue;
		std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
		std::string line;
		if (!std::getline(stat, line))
			continue; // ended meanwhile
		// The name in parentheses may hold anything; the fields after
		// its closing parenthesis are the state and the parent.
		std::size_t close = line.rfind(')');
		if (close == std::string::npos)
			continue;
		char state;
		long parent;
		if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state,
			&parent) == 2 &&
		    parent == ppid && state != 'Z')
			found.push_back(static_cast<pid_t>(pid));
	}
	closedir(proc);
	return found;
}

Process::Process(const std::string &program, const Options &options)
    : options_(options), deadline_(std::chrono::steady_clock::now() + options.limit)
{
	std::string path = program;
	if (options.fork_refused && geteuid() == 0)
		path = copy_ = copy_for_unprivileged(program);

	std::vector<std::string> words{ path };
	words.insert(words.end(), options.args.begin(), options.args.end());
	std::vector<char *> argv;
	for (std::string &word : words)
		argv.push_back(word.data());
	argv.push_back(nullptr);

	std::vector<std::string> variables;
	for (char **v = environ; *v != nullptr; ++v)
		variables.emplace_back(*v);
	if (options.fork_refused) {
		// A sanitized program's leak check at exit needs a thread, which
		// the process limit of 1 refuses; it fails the run if it cannot.
		auto asan = std::find_if(variables.begin(), variables.end(),
		    [](const std::string &v) { return v.rfind("ASAN_OPTIONS=", 0) == 0; });
		if (asan == variables.end())
			variables.emplace_back("ASAN_OPTIONS=detect_leaks=0");
		else
			*asan += ":detect_leaks=0";
	}
	std::vector<char *> envp;
	for (std::string &variable : variables)
		envp.push_back(variable.data());
	envp.push_back(nullptr);

	int in = check(open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
	int child_out = -1;
	switch (options.output) {
	case Output::terminal:
	case Output::stopped_terminal: {
		out_ = check(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
		check(grantpt(out_), "grantpt");
		check(unlockpt(out_), "unlockpt");
		child_out = check(open(ptsname(out_), O_RDWR | O_NOCTTY | O_CLOEXEC),
		    "ptsname");
		make_raw(child_out);
		if (options.output == Output::stopped_terminal) {
			check(tcflow(child_out, TCOOFF), "tcflow");
			slave_ = check(fcntl(child_out, F_DUPFD_CLOEXEC, 3), "dup");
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
			check(fcntl(child_out, F_SETPIPE_SZ, getpagesize()), "F_SETPIPE_SZ");
			check(fcntl(child_out, F_SETFL, O_NONBLOCK), "F_SETFL");
			const std::vector<char> page(static_cast<std::size_t>(getpagesize()));
			ssize_t n;
			while ((n = write(child_out, page.data(), page.size())) > 0)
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
		start_child(argv[0], argv.data(), envp.data(), in, child_out,
		    err_ends[1], report[1], options);
	setpgid(pid_, pid_); // in both processes: no race with kill_all()
	close(in);
	close(child_out);
	close(err_ends[1]);
	close(report[1]);

	int failure[2];
	ssize_t n = read(report[0], failure, sizeof failure);
	close(report[0]);
	if (n > 0) {
		waitpid(pid_, nullptr, 0);
		finished_ = true;
		errno = failure[1];
		fail("starting " + program + ", step " + std::to_string(failure[0]));
	}
}

Process::~Process()
{
	if (!finished_)
		kill_all();
	close_fd(out_);
	close_fd(slave_);
	close_fd(err_);
	if (!copy_.empty()) {
		unlink(copy_.c_str());
		rmdir(copy_.substr(0, copy_.rfind('/')).c_str());
	}
}

pid_t
Process::await_child()
{
	while (std::chrono::steady_clock::now() < deadline_) {
		std::vector<pid_t> children = children_of(pid_);
		if (!children.empty())
			return children.front();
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
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		    deadline_ - std::chrono::steady_clock::now());
		struct pollfd exit = { fd, POLLIN, 0 };
		ended = poll(&exit, 1, static_cast<int>(std::max<long>(0, left.count()))) == 1;
	}
	close(fd);
	return ended;
}

void
Process::kill_all()
{
	kill(-pid_, SIGKILL);
	for (pid_t child : children_of(getpid()))
		kill(child, SIGKILL);
	while (waitpid(-1, nullptr, 0) > 0) {
	}
	finished_ = true;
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
	int *streams[2] = { options_.output == Output::file ? nullptr : &out_, &err_ };
	std::string *text[2] = { &result.out, &result.err };
	bool reaped = false;
	for (;;) {
		if (!reaped) {
			int status;
			if (check(waitpid(pid_, &status, WNOHANG), "waitpid") == pid_) {
				reaped = true;
				if (WIFEXITED(status))
					result.exit_code = WEXITSTATUS(status);
				else if (WIFSIGNALED(status))
					result.signal = WTERMSIG(status);
			}
		}
		if (reaped && (streams[0] == nullptr || *streams[0] == -1) &&
		    *streams[1] == -1)
			break;
		if (std::chrono::steady_clock::now() >= deadline_) {
			result.timed_out = true;
			kill(-pid_, SIGKILL);
			for (pid_t child : children_of(getpid()))
				kill(child, SIGKILL);
		}
		struct pollfd ready[2];
		for (int i = 0; i < 2; ++i)
			ready[i] = { streams[i] != nullptr ? *streams[i] : -1, POLLIN, 0 };
		check(poll(ready, 2, 10), "poll");
		for (int i = 0; i < 2; ++i) {
			if (ready[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t n = read(*streams[i], buffer, sizeof buffer);
			if (n > 0) {
				text[i]->append(buffer, static_cast<std::size_t>(n));
			} else if (n == 0 || errno == EIO) {
				// EIO: the last holder of the terminal has closed it.
				close_fd(*streams[i]);
			} else if (errno != EINTR && errno != EAGAIN) {
				fail("read");
			}
		}
	}
	if (options_.output == Output::file) {
		char buffer[4096];
		ssize_t n;
		off_t at = 0;
		while ((n = pread(out_, buffer, sizeof buffer, at)) > 0) {
			result.out.append(buffer, static_cast<std::size_t>(n));
			at += n;
		}
	}
	result.out.erase(0, std::min(filler_, result.out.size()));

	// The test process is a subreaper: whatever the program left
	// unreaped is now its child.
	for (;;) {
		int status;
		pid_t child = waitpid(-1, &status, WNOHANG);
		if (child > 0) {
			result.left_behind.push_back(child);
		} else if (child == 0) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			for (pid_t live : children_of(getpid())) {
				kill(live, SIGKILL);
				waitpid(live, nullptr, 0);
				result.left_behind.push_back(live);
			}
		} else {
			break;
		}
	}
	finished_ = true;
	return result;
}

Result
run(const std::string &program, const Options &options)
{
	return Process(program, options).finish();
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

std::ostream &
operator<<(std::ostream &os, const Result &r)
{
	os << "pid " << r.pid << ", exit " << r.exit_code << ", signal " << r.signal
	   << (r.timed_out ? ", timed out" : "") << "\nstdout: \"" << r.out
	   << "\"\nstderr: \"" << r.err << "\"\nleft behind:";
	for (pid_t pid : r.left_behind)
		os << ' ' << pid;
	return os << '\n';
}

} // namespace harness
