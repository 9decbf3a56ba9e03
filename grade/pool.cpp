#include "pool.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <err.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

namespace {

struct Running {
	pid_t pid;
	int from; // the read end of what it writes
	std::string bytes;
	Pool::Done done;
};

// The job's own process: it is the subreaper of its run, as the suite's
// process is, and gives its result through to.
[[noreturn]] void
work_in_child(const Pool::Work &work, int to)
{
	if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
		err(1, "prctl");
	std::string bytes;
	try {
		bytes = work();
	} catch (const std::exception &e) {
		warnx("%s", e.what());
		_exit(1);
	}
	for (std::size_t at = 0; at < bytes.size();) {
		ssize_t n = write(to, bytes.data() + at, bytes.size() - at);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			err(1, "write");
		at += static_cast<std::size_t>(n);
	}
	// Nothing of the grader's, its buffered output above all, is
	// flushed a second time here.
	_exit(0);
}

std::string
how_it_ended(int status)
{
	if (WIFEXITED(status))
		return WEXITSTATUS(status) == 0
		    ? ""
		    : "the grader's worker exited with " +
			std::to_string(WEXITSTATUS(status));
	return std::string("the grader's worker was killed by ") +
	    strsignal(WTERMSIG(status));
}

} // namespace

void
Pool::add(Work work, Done done)
{
	waiting_.push_back({ std::move(work), std::move(done) });
}

void
Pool::run(std::size_t jobs)
{
	std::vector<Running> running;
	while (!waiting_.empty() || !running.empty()) {
		while (!waiting_.empty() && running.size() < jobs) {
			Job job = std::move(waiting_.front());
			waiting_.pop_front();
			int ends[2];
			if (pipe2(ends, O_CLOEXEC) != 0)
				err(1, "pipe");
			pid_t pid = fork();
			if (pid < 0)
				err(1, "fork");
			if (pid == 0) {
				close(ends[0]);
				for (const Running &other : running)
					close(other.from);
				work_in_child(job.work, ends[1]);
			}
			close(ends[1]);
			running.push_back(
			    { pid, ends[0], "", std::move(job.done) });
		}
		std::vector<pollfd> ready;
		ready.reserve(running.size());
		std::transform(running.begin(), running.end(),
		    std::back_inserter(ready), [](const Running &r) {
			    return pollfd{ r.from, POLLIN, 0 };
		    });
		if (poll(ready.data(), ready.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			err(1, "poll");
		}
		std::vector<Running> still;
		for (std::size_t i = 0; i < running.size(); ++i) {
			Running &r = running[i];
			if (ready[i].revents == 0) {
				still.push_back(std::move(r));
				continue;
			}
			char buffer[65536];
			ssize_t n = read(r.from, buffer, sizeof buffer);
			if (n < 0 && errno == EINTR) {
				still.push_back(std::move(r));
				continue;
			}
			if (n < 0)
				err(1, "read");
			if (n > 0) {
				r.bytes.append(
				    buffer, static_cast<std::size_t>(n));
				still.push_back(std::move(r));
				continue;
			}
			close(r.from);
			int status = 0;
			while (waitpid(r.pid, &status, 0) < 0)
				if (errno != EINTR)
					err(1, "waitpid");
			// Its done() may add jobs, which the loop then starts.
			r.done(r.bytes, how_it_ended(status));
		}
		running = std::move(still);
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
