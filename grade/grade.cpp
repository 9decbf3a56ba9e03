// fork-demos-grade: runs the suite's cases on each student's programs, as
// the suite runs them, many at once, and reports a score per student.
#include <sys/stat.h>

#include <err.h>
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "case.hpp"
#include "compile.hpp"
#include "exports.hpp"
#include "outcome.hpp"
#include "place.hpp"
#include "pool.hpp"
#include "report.hpp"
#include "submission.hpp"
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
	       "                        [--classroom FILE] SUBMISSION...\n";
	std::exit(2);
}

struct Command {
	bool classic = false;
	std::size_t jobs = 0;
	Reporting reporting;
	Exports exports;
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

struct Grading {
	Command command;
	std::vector<Submission> class_;
	std::vector<std::size_t> left; // per submission, cases not graded
	std::size_t printed = 0;       // submissions whose text is out
	Progress progress;
	Pool pool;
	std::string scratch;

	// A submission is out once it and each before it are graded.
	void graded(std::size_t s, std::size_t cases)
	{
		left[s] -= cases;
		if (left[s] != 0)
			return;
		progress.done();
		progress.clear();
		for (; printed < class_.size() && left[printed] == 0; ++printed)
			std::cout << text_of(class_[printed], command.reporting)
				  << std::flush;
		progress.show();
	}

	void check(std::size_t s, std::size_t p)
	{
		Program &program = class_[s].programs[p];
		for (std::size_t i = 0; i < program.cases.size(); ++i) {
			const Case *c = program.cases[i];
			std::string skip = cannot_check(*c);
			if (!skip.empty()) {
				program.outcomes[i] = { .result = "skip",
					.reason = skip,
					.report = "" };
				graded(s, 1);
				continue;
			}
			const std::string path = program.path;
			pool.add(
			    [path, c] {
				    auto start = Clock::now();
				    Outcome o = outcome_of(*c, judge(path, *c));
				    std::chrono::duration<double> took =
					Clock::now() - start;
				    return packed(
					{ o.result, o.reason, o.report,
					    std::to_string(took.count()) });
			    },
			    [this, s, p, i](const std::string &bytes,
				const std::string &ended) {
				    Outcome &o =
					class_[s].programs[p].outcomes[i];
				    auto f = unpacked(bytes, 4);
				    if (!ended.empty() || f[0].empty())
					    o = { .result = "fail",
						    .reason = ended.empty()
							? "the grader's worker "
							  "gave no result"
							: ended,
						    .report = "" };
				    else
					    o = { .result = f[0],
						    .reason = f[1],
						    .report = f[2],
						    .seconds =
							std::stod(f[3]) };
				    graded(s, 1);
			    });
		}
	}

	void compile(std::size_t s, std::size_t p)
	{
		Program &program = class_[s].programs[p];
		std::filesystem::path copy;
		try {
			copy = staged(program.source, scratch);
		} catch (const std::exception &e) {
			// A source the grader cannot read fails its cases.
			program.failure = e.what();
			fail_all(program);
			graded(s, program.cases.size());
			return;
		}
		const std::string compiler = program.compiler;
		pool.add(
		    [compiler, copy] {
			    Compiled c = compiled(compiler, copy);
			    return packed({ c.ok ? "ok" : "failed", c.program,
				c.messages });
		    },
		    [this, s, p, copy](
			const std::string &bytes, const std::string &ended) {
			    Program &program = class_[s].programs[p];
			    auto f = unpacked(bytes, 3);
			    if (ended.empty() && f[0] == "ok") {
				    program.path =
					(copy.parent_path() / program.name)
					    .string();
				    std::ofstream built(
					program.path, std::ios::binary);
				    if (!(built << f[1]).flush() ||
					chmod(program.path.c_str(), 0755) != 0)
					    err(1, "%s", program.path.c_str());
				    check(s, p);
				    return;
			    }
			    program.failure =
				std::filesystem::path(program.source)
				    .filename()
				    .string() +
				" does not compile";
			    program.messages = ended.empty() ? f[2] : ended;
			    fail_all(program);
			    graded(s, program.cases.size());
		    });
	}
};

} // namespace

int
main(int argc, char **argv)
{
	Command command = command_line(argc, argv);
	std::vector<Submission> class_;
	std::set<std::string> names;
	for (const std::string &folder : command.submissions) {
		class_.push_back(submission_in(folder, command.classic));
		if (!names.insert(class_.back().name).second) {
			warnx("two submissions are named %s",
			    class_.back().name.c_str());
			usage();
		}
	}

	// Made once here, the place's probe, memory group and network are
	// every job's process's.
	harness::prepare();
	const std::string containment = harness::containment_line();
	if (!containment.empty())
		std::cerr << containment << "\n";
	std::string scratch = "/tmp/fork-demos-grade-XXXXXX";
	if (mkdtemp(scratch.data()) == nullptr)
		err(1, "mkdtemp");
	// The compiler's run reads its source here, under a uid of its own.
	if (chmod(scratch.c_str(), 0755) != 0)
		err(1, "%s", scratch.c_str());

	const auto start = Clock::now();
	Grading g{ .command = command,
		.class_ = std::move(class_),
		.left = {},
		.printed = 0,
		.progress = Progress(command.submissions.size()),
		.pool = {},
		.scratch = scratch };
	for (const Submission &s : g.class_)
		g.left.push_back(std::accumulate(s.programs.begin(),
		    s.programs.end(), std::size_t{ 0 },
		    [](std::size_t sum, const Program &p) {
			    return sum + p.cases.size();
		    }));
	for (std::size_t s = 0; s < g.class_.size(); ++s)
		for (std::size_t p = 0; p < g.class_[s].programs.size(); ++p) {
			Program &program = g.class_[s].programs[p];
			program.outcomes.resize(program.cases.size());
			if (!program.failure.empty()) {
				fail_all(program);
				g.graded(s, program.cases.size());
			} else if (!program.source.empty())
				g.compile(s, p);
			else
				g.check(s, p);
		}
	g.progress.show();
	g.pool.run(command.jobs);
	std::chrono::duration<double> took = Clock::now() - start;
	std::filesystem::remove_all(scratch);

	std::size_t ungraded = 0;
	for (const Submission &s : g.class_)
		ungraded += s.failure.empty() ? 0 : 1;
	g.progress.clear();
	std::cout << class_line(g.class_, command.reporting, took.count(),
			 command.jobs)
		  << std::flush;
	// Why the status is 1, where the teacher looks for it.
	for (const Submission &s : g.class_)
		if (!s.failure.empty())
			warnx("%s", escaped(s.failure).c_str());

	if (!write_exports(command.exports, g.class_, command.reporting))
		return 1;
	return ungraded == 0 ? 0 : 1;
}
