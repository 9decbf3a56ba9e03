// fork-demos-grade: runs the suite's cases on each student's programs, as
// the suite runs them, many at once, and reports a score per student.
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <err.h>
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "case.hpp"
#include "cases.hpp"
#include "compile.hpp"
#include "exports.hpp"
#include "intake.hpp"
#include "names.hpp"
#include "outcome.hpp"
#include "place.hpp"
#include "pool.hpp"
#include "report.hpp"
#include "scratch.hpp"
#include "submission.hpp"
#include "terminal.hpp"
#include "text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void
usage()
{
	std::cerr
	    << "usage: fork-demos-grade [--classic] [--verbose] [--jobs N] "
	       "[--points FILE]\n"
	       "                        [--csv FILE] [--totals FILE] "
	       "[--junit DIR]\n"
	       "                        [--moodle-worksheet IN OUT] "
	       "[--gradescope FILE]\n"
	       "                        [--classroom FILE] "
	       "[--names moodle|classroom|folder]\n"
	       "                        [--program PROGRAM=GLOB] "
	       "SUBMISSION...\n";
	std::exit(2);
}

struct Command {
	bool classic = false;
	std::size_t jobs = 0;
	Reporting reporting;
	Exports exports;
	Layout names = Layout::detected;
	Globs programs;
	std::vector<std::string> submissions;
};

Command
command_line(int argc, char **argv)
{
	static const option longs[] = {
		{ "classic", no_argument, nullptr, 'c' },
		{ "jobs", required_argument, nullptr, 'j' },
		{ "verbose", no_argument, nullptr, 'v' },
		{ "points", required_argument, nullptr, 'p' },
		{ "csv", required_argument, nullptr, 's' },
		{ "totals", required_argument, nullptr, 't' },
		{ "junit", required_argument, nullptr, 'u' },
		{ "moodle-worksheet", required_argument, nullptr, 'm' },
		{ "gradescope", required_argument, nullptr, 'g' },
		{ "classroom", required_argument, nullptr, 'r' },
		{ "names", required_argument, nullptr, 'n' },
		{ "program", required_argument, nullptr, 'P' },
		{ nullptr, 0, nullptr, 0 },
	};
	Command c;
	long online = sysconf(_SC_NPROCESSORS_ONLN);
	c.jobs = online > 0 ? static_cast<std::size_t>(online) : 1;
	for (int ch; (ch = getopt_long(argc, argv, "", longs, nullptr)) != -1;)
		switch (ch) {
		case 'c':
			c.classic = true;
			break;
		case 'j': {
			char *end = nullptr;
			errno = 0;
			long n = std::strtol(optarg, &end, 10);
			if (errno != 0 || end == optarg || *end != '\0' ||
			    n < 1 || n > 1024) {
				warnx("--jobs: not a number from 1 to 1024: %s",
				    optarg);
				usage();
			}
			c.jobs = static_cast<std::size_t>(n);
			break;
		}
		case 'v':
			c.reporting.verbose = true;
			break;
		case 'p':
			try {
				c.reporting.points = Points::read(optarg);
			} catch (const std::exception &e) {
				warnx("--points: %s", e.what());
				usage();
			}
			break;
		case 's':
			c.exports.csv = optarg;
			break;
		case 't':
			c.exports.totals = optarg;
			break;
		case 'u':
			c.exports.junit = optarg;
			break;
		case 'm':
			// IN OUT: the worksheet as downloaded, and filled in.
			if (optind >= argc)
				usage();
			c.exports.worksheet_in = optarg;
			c.exports.worksheet_out = argv[optind++];
			break;
		case 'g':
			c.exports.gradescope = optarg;
			break;
		case 'r':
			c.exports.classroom = optarg;
			break;
		case 'n':
			if (!layout_named(optarg, c.names)) {
				warnx("--names: not moodle, classroom or "
				      "folder: %s",
				    optarg);
				usage();
			}
			break;
		case 'P': {
			std::string word = optarg;
			std::size_t equals = word.find('=');
			std::string program = word.substr(0, equals);
			if (equals == std::string::npos ||
			    equals + 1 == word.size() ||
			    (program != "fork_wait" &&
				program != "fork_pids")) {
				warnx("--program: not fork_wait=GLOB or "
				      "fork_pids=GLOB: %s",
				    optarg);
				usage();
			}
			c.programs.emplace(program, word.substr(equals + 1));
			break;
		}
		default:
			usage();
		}
	c.submissions.assign(argv + optind, argv + argc);
	if (c.submissions.empty())
		usage();
	c.reporting.classic = c.classic;
	if ((!c.exports.gradescope.empty() || !c.exports.classroom.empty()) &&
	    c.submissions.size() != 1) {
		warnx("--gradescope, --classroom: one submission, not %zu",
		    c.submissions.size());
		usage();
	}
	return c;
}

// Students done of all, on a terminal only, where the teacher waits; the
// report's lines, on the same terminal, take its place.
class Progress {
public:
	explicit Progress(std::size_t all) : all_(all), shown_(isatty(2) == 1)
	{
	}

	void done() { ++done_; }
	void show() const
	{
		if (shown_ && done_ < all_)
			std::cerr << "\rgraded " << done_ << " of " << all_
				  << " students" << std::flush;
	}
	void clear() const
	{
		if (shown_)
			std::cerr << '\r' << std::string(40, ' ') << '\r'
				  << std::flush;
	}

private:
	std::size_t all_;
	std::size_t done_ = 0;
	bool shown_;
};

// The outcome of every case of a program that cannot run: the same reason.
void
fail_all(Program &p)
{
	std::fill(p.outcomes.begin(), p.outcomes.end(),
	    Outcome{ .result = "fail", .reason = p.failure, .report = "" });
}

// The grader ends by this signal, once its runs are ended and its folders
// removed: one that came, or SIGPIPE where standard output was closed.
struct Ending {
	int signal;
};

// Text on standard output, at once.
void
put(const std::string &text)
{
	std::cout << text << std::flush;
	if (std::cout)
		return;
	if (errno == EPIPE)
		throw Ending{ SIGPIPE };
	throw std::system_error(errno, std::generic_category(), "stdout");
}

// A case's program is killed after this in the grader: a sound one ends
// in milliseconds, and a program that hangs holds a worker until then.
constexpr std::chrono::milliseconds case_limit{ 2000 };

const Case &
case_named(const std::string &program, const std::string &name)
{
	const std::vector<Case> &table =
	    program == "fork_wait" ? fork_wait_cases() : fork_pids_cases();
	auto c = std::find_if(table.begin(), table.end(),
	    [&name](const Case &row) { return row.name == name; });
	if (c == table.end())
		throw std::invalid_argument("no case " + program + "." + name);
	return *c;
}

// A worker's side of a job: a compile, or a case of a program.
std::string
served(harness::Runner &runner, const std::string &request)
{
	auto f = unpacked(request, 4);
	if (f[0] == "compile") {
		Compiled c = compiled(runner, request);
		return packed(
		    { c.ok ? "ok" : "failed", c.program, c.messages });
	}
	Case c = case_named(f[1], f[2]);
	c.options.limit = std::min(c.options.limit, case_limit);
	auto start = Clock::now();
	Outcome o = outcome_of(c, judge(runner, f[3], c));
	std::chrono::duration<double> took = Clock::now() - start;
	return packed(
	    { o.result, o.reason, o.report, std::to_string(took.count()) });
}

struct Grading {
	const Command &command;
	std::vector<Submission> &class_;
	Pool &pool;
	const std::string &scratch;
	const harness::Place &here; // what the place lets a case check
	Progress progress;
	std::vector<std::size_t> left{}; // per submission, cases not graded
	std::size_t printed = 0;         // submissions whose text is out

	// A submission is out once it and each before it are graded.
	void graded(std::size_t s, std::size_t cases)
	{
		left[s] -= cases;
		if (left[s] != 0)
			return;
		progress.done();
		progress.clear();
		for (; printed < class_.size() && left[printed] == 0; ++printed)
			put(text_of(class_[printed], command.reporting));
		progress.show();
	}

	void check(std::size_t s, std::size_t p)
	{
		Program &program = class_[s].programs[p];
		for (std::size_t i = 0; i < program.cases.size(); ++i) {
			const Case *c = program.cases[i];
			std::string skip = cannot_check(*c, here);
			if (!skip.empty()) {
				program.outcomes[i] = { .result = "skip",
					.reason = skip,
					.report = "" };
				graded(s, 1);
				continue;
			}
			// A student's cases go before the compiles still
			// waiting: the report comes student by student.
			pool.add(packed({ "case", program.name, c->name,
				     program.path }),
			    [this, s, p, i](const std::string &bytes,
				const std::string &failure) {
				    Outcome &o =
					class_[s].programs[p].outcomes[i];
				    auto f = unpacked(bytes, 4);
				    if (!failure.empty() || f[0].empty())
					    o = { .result = "fail",
						    .reason = failure.empty()
							? "the grader's worker "
							  "gave no result"
							: failure,
						    .report = "" };
				    else
					    o = { .result = f[0],
						    .reason = f[1],
						    .report = f[2],
						    .seconds =
							std::stod(f[3]) };
				    graded(s, 1);
			    },
			    { .first = true, .waits = true });
		}
	}

	// Where the program that runs is kept: what fails there fails the
	// cases of the program alone.
	bool place(Program &program, const std::string &bytes)
	{
		try {
			program.path = placed(scratch, program, bytes);
			return true;
		} catch (const std::exception &e) {
			program.failure = e.what();
			return false;
		}
	}

	void compile(std::size_t s, std::size_t p)
	{
		pool.add(build_request(class_[s].programs[p]),
		    [this, s, p](
			const std::string &bytes, const std::string &failure) {
			    Program &program = class_[s].programs[p];
			    auto f = unpacked(bytes, 3);
			    program.messages = failure.empty() ? f[2] : failure;
			    if (failure.empty() && f[0] == "ok") {
				    if (place(program, f[1])) {
					    check(s, p);
					    return;
				    }
			    } else
				    program.failure =
					program.found + " does not compile";
			    fail_all(program);
			    graded(s, program.cases.size());
		    });
	}

	void built(std::size_t s, std::size_t p)
	{
		Program &program = class_[s].programs[p];
		if (place(program, program.files))
			check(s, p);
		else {
			fail_all(program);
			graded(s, program.cases.size());
		}
	}
};

// Every case of every student, graded; 0, or the signal that ended it
// first.
int
graded_class(const Command &command, std::vector<Submission> &class_,
    const harness::Place &here, int signals,
    std::chrono::duration<double> &took)
{
	const auto start = Clock::now();
	Scratch scratch;
	Pool pool(command.jobs, served);
	Grading g{ .command = command,
		.class_ = class_,
		.pool = pool,
		.scratch = scratch.path(),
		.here = here,
		.progress = Progress(class_.size()) };
	try {
		for (const Submission &s : class_)
			g.left.push_back(std::accumulate(s.programs.begin(),
			    s.programs.end(), std::size_t{ 0 },
			    [](std::size_t sum, const Program &p) {
				    return sum + p.cases.size();
			    }));
		for (std::size_t s = 0; s < class_.size(); ++s)
			for (std::size_t p = 0; p < class_[s].programs.size();
			     ++p) {
				Program &program = class_[s].programs[p];
				program.outcomes.resize(program.cases.size());
				if (!program.failure.empty()) {
					fail_all(program);
					g.graded(s, program.cases.size());
				} else if (!program.compiler.empty())
					g.compile(s, p);
				else
					g.built(s, p);
			}
		g.progress.show();
		if (int signal = pool.run(signals); signal != 0)
			return signal;
	} catch (const Ending &e) {
		return e.signal;
	}
	took = Clock::now() - start;
	g.progress.clear();
	return 0;
}

// The signals that end the grader, taken on a descriptor: its main loop
// sees them between answers, and its workers get their own.
int
signals_held()
{
	sigset_t ends;
	sigemptyset(&ends);
	for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
		sigaddset(&ends, signal);
	if (sigprocmask(SIG_BLOCK, &ends, nullptr) != 0)
		err(1, "sigprocmask");
	int fd = signalfd(-1, &ends, SFD_CLOEXEC);
	if (fd == -1)
		err(1, "signalfd");
	return fd;
}

// Set last, after everything else has gone at exit.
volatile sig_atomic_t ending_signal = 0;

void
end_by_signal()
{
	if (ending_signal == 0)
		return;
	(void)std::signal(ending_signal, SIG_DFL);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, ending_signal);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	(void)raise(ending_signal);
}

} // namespace

int
main(int argc, char **argv)
{
	// Registered first, it runs after every other end at exit.
	if (std::atexit(end_by_signal) != 0)
		err(1, "atexit");
	// Ignored by whoever started the grader, SIGCHLD stays ignored across
	// exec, and the kernel then reaps its workers and runs before they
	// are waited for: every run would look hung.
	if (std::signal(SIGCHLD, SIG_DFL) == SIG_ERR)
		err(1, "signal");
	harness::provide_terminals();
	Command command = command_line(argc, argv);
	// What archives hold, for as long as the class is graded; static,
	// so that an exit by a signal removes it too.
	static Scratch archives;
	const std::vector<Handed> handed =
	    handed_in(command.submissions, archives.path());
	std::vector<Submission> class_;
	std::transform(handed.begin(), handed.end(), std::back_inserter(class_),
	    [&command](const Handed &h) {
		    return submission_in(h, command.classic, command.programs);
	    });
	name_class(class_, command.names);

	const int signals = signals_held();
	// Probed once here, by a runner that ends before the workers start:
	// each has a runner of its own, its memory group and network shared
	// with no other worker's runs, and this process may end by exit.
	harness::Place here;
	std::string containment;
	try {
		harness::Runner runner;
		here = runner.place();
		containment = runner.containment_line();
	} catch (const std::exception &e) {
		warnx("%s", e.what());
		return 1;
	}
	if (!containment.empty())
		std::cerr << containment << "\n";
	std::chrono::duration<double> took{};
	int signal = 0;
	try {
		signal = graded_class(command, class_, here, signals, took);
	} catch (const std::exception &e) {
		warnx("%s", e.what());
		return 1;
	}
	if (signal != 0) {
		ending_signal = signal;
		std::exit(128 + signal);
	}

	const auto ungraded = std::count_if(class_.begin(), class_.end(),
	    [](const Submission &s) { return !s.failure.empty(); });
	try {
		put(class_line(class_, command.reporting, took, command.jobs));
	} catch (const Ending &e) {
		ending_signal = e.signal;
		std::exit(128 + e.signal);
	} catch (const std::exception &e) {
		warnx("%s", e.what());
		return 1;
	}
	// Why the status is 1, where the teacher looks for it.
	for (const Submission &s : class_)
		if (!s.failure.empty())
			warnx("%s", escaped(s.failure).c_str());

	if (!write_exports(command.exports, class_, command.reporting))
		return 1;
	return ungraded == 0 ? 0 : 1;
}
