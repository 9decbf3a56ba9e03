// fork-demos-grade on a class: its verdict on each case is the suite's, its
// reports read as its manual page says, and its status tells a class
// graded from one that could not be.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case.hpp"
#include "cases.hpp"
#include "exercises.hpp"
#include "param_name.hpp"
#include "place.hpp"
#include "under_test.hpp"

namespace {

std::string
contents(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

struct Graded {
	int status = -1; // the exit code; -1 if it did not exit
	std::string out;
	std::string err;
};

// A folder of students, one folder each, where the grader is run.
class Class : public under_test::OwnBuildOnly<testing::Test> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		char made[] = "/tmp/fork-demos-class-XXXXXX";
		ASSERT_NE(mkdtemp(made), nullptr);
		top_ = made;
	}
	void TearDown() override
	{
		if (!top_.empty())
			std::filesystem::remove_all(top_);
	}

	std::string folder(const std::string &student) const
	{
		std::string path = top_ + "/class/" + student;
		std::filesystem::create_directories(path);
		return path;
	}
	// A student's build, copied in as the program it is.
	void built(const std::string &student, const char *program,
	    const std::string &build) const
	{
		std::string path = folder(student) + "/" + program;
		std::filesystem::copy_file(build, path);
	}
	void source(const std::string &student, const std::string &file,
	    const std::string &text) const
	{
		std::ofstream(folder(student) + "/" + file) << text;
	}
	// A file of the test's own, beside the class.
	std::string file(const std::string &name) const
	{
		return top_ + "/" + name;
	}

	Graded grade(const std::vector<std::string> &args) const
	{
		const std::string out = file("out");
		const std::string err = file("err");
		std::vector<std::string> words = { GRADER };
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		argv.reserve(words.size() + 1);
		std::transform(words.begin(), words.end(),
		    std::back_inserter(argv),
		    [](std::string &word) { return word.data(); });
		argv.push_back(nullptr);
		pid_t child = fork();
		if (child == 0) {
			// The harness holds SIGCHLD back in this process, and a
			// mask outlives exec: the grader starts as from a
			// shell.
			sigset_t none;
			sigemptyset(&none);
			sigprocmask(SIG_SETMASK, &none, nullptr);
			int o = open(
			    out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			int e = open(
			    err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
				_exit(127);
			execv(argv[0], argv.data());
			_exit(127);
		}
		int status = 0;
		Graded g;
		if (child > 0 && waitpid(child, &status, 0) == child &&
		    WIFEXITED(status))
			g.status = WEXITSTATUS(status);
		g.out = contents(out);
		g.err = contents(err);
		return g;
	}

private:
	std::string top_;
};

// The rows of a CSV file, its header first; a quoted field may hold
// commas and doubled quotes.
std::vector<std::vector<std::string>>
rows_of(const std::string &text)
{
	std::vector<std::vector<std::string>> rows;
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);) {
		std::vector<std::string> fields(1);
		bool quoted = false;
		for (std::size_t i = 0; i < line.size(); ++i) {
			char c = line[i];
			if (quoted && c == '"' && i + 1 < line.size() &&
			    line[i + 1] == '"')
				fields.back() += line[++i];
			else if (c == '"')
				quoted = !quoted;
			else if (c == ',' && !quoted)
				fields.emplace_back();
			else
				fields.back() += c;
		}
		rows.push_back(fields);
	}
	return rows;
}

const char *
program_of(const Exercise &e)
{
	return e.cases == fork_wait_cases ? "fork_wait" : "fork_pids";
}

// One student per build of the exercises, and two who hand in sources the
// grader compiles: the sound ones, and the textbook ones.
TEST_F(Class, IsGradedCaseByCaseAsTheSuiteGradesIt)
{
	struct Expectation {
		std::string student;
		const char *program;
		const std::vector<Case> &(*cases)();
		std::set<std::string> failing;
	};
	std::vector<Expectation> expected;
	std::vector<std::string> args = { "--csv", file("grades.csv") };
	for (const Exercise &e : exercises()) {
		built(e.name, program_of(e), e.path);
		if (!e.by_its_forks || harness::place().forks_traced)
			expected.push_back(
			    { e.name, program_of(e), e.cases, e.failing });
		args.push_back(folder(e.name));
	}
	std::set<std::string> robust_wait;
	for (const Case &c : fork_wait_cases())
		if (c.robust != nullptr)
			robust_wait.insert(c.name);
	std::set<std::string> robust_pids;
	for (const Case &c : fork_pids_cases())
		if (c.robust != nullptr)
			robust_pids.insert(c.name);
	for (const char *program : { "fork_wait", "fork_pids" }) {
		std::string file = std::string(program) + ".c";
		std::string text = contents(EXERCISE_SOURCES "/" + file);
		source("sound source", file, text);
		source(
		    "textbook source", file, "#define FAULT_TEXTBOOK\n" + text);
		bool wait = std::string(program) == "fork_wait";
		auto cases = wait ? fork_wait_cases : fork_pids_cases;
		expected.push_back({ "sound source", program, cases, {} });
		expected.push_back({ "textbook source", program, cases,
		    wait ? robust_wait : robust_pids });
	}
	args.push_back(folder("sound source"));
	args.push_back(folder("textbook source"));

	Graded g = grade(args);
	ASSERT_EQ(g.status, 0) << g.err;
	const auto rows = rows_of(contents(file("grades.csv")));
	ASSERT_FALSE(rows.empty());
	EXPECT_EQ(rows.front(),
	    (std::vector<std::string>{ "submission", "program", "case", "grade",
		"result", "reason" }));
	// student, program, case: result
	std::map<std::vector<std::string>, std::string> results;
	for (std::size_t i = 1; i < rows.size(); ++i) {
		ASSERT_EQ(rows[i].size(), 6U) << i;
		results[{ rows[i][0], rows[i][1], rows[i][2] }] = rows[i][4];
	}
	for (const Expectation &e : expected) {
		std::set<std::string> failed;
		std::set<std::string> failing = e.failing;
		for (const Case &c : e.cases()) {
			auto row =
			    results.find({ e.student, e.program, c.name });
			ASSERT_NE(row, results.end())
			    << e.student << " " << e.program << "." << c.name;
			bool skip = !cannot_check(c).empty();
			EXPECT_EQ(row->second == "skip", skip)
			    << e.student << " " << c.name;
			if (skip)
				failing.erase(c.name);
			if (row->second == "fail")
				failed.insert(c.name);
		}
		EXPECT_EQ(failed, failing) << e.student << " " << e.program;
	}
}

struct Wrong {
	const char *name;
	std::vector<std::string> args; // "<class>/x" is a student's folder
	int status;
	std::string err; // what standard error must hold
};

void
PrintTo(const Wrong &w, std::ostream *os)
{
	*os << w.name;
}

class CommandLine : public Class, public testing::WithParamInterface<Wrong> {};

TEST_P(CommandLine, EndsWithItsStatus)
{
	const Wrong &w = GetParam();
	std::vector<std::string> args;
	for (std::string arg : w.args) {
		if (arg.rfind("<class>/", 0) == 0)
			arg = folder(arg.substr(8));
		args.push_back(arg);
	}
	built("sound", "fork_wait", FORK_WAIT);
	Graded g = grade(args);
	EXPECT_EQ(g.status, w.status) << g.err;
	EXPECT_NE(g.err.find(w.err), std::string::npos) << g.err;
}

const std::string usage = "usage: fork-demos-grade [--classic] [--jobs N] "
			  "[--csv FILE] [--junit DIR]";

INSTANTIATE_TEST_SUITE_P(Grader, CommandLine,
    testing::Values(
	Wrong{ .name = "no_submission", .args = {}, .status = 2, .err = usage },
	Wrong{ .name = "unknown_option",
	    .args = { "--robust", "<class>/sound" },
	    .status = 2,
	    .err = usage },
	Wrong{ .name = "no_jobs",
	    .args = { "--jobs", "0", "<class>/sound" },
	    .status = 2,
	    .err = "--jobs: not a number from 1 to 1024: 0" },
	Wrong{ .name = "two_of_one_name",
	    .args = { "<class>/sound", "<class>/again/sound" },
	    .status = 2,
	    .err = "two submissions are named sound" },
	// The others are graded all the same.
	Wrong{ .name = "empty_folder",
	    .args = { "<class>/sound", "<class>/empty" },
	    .status = 1,
	    .err = "/empty: neither fork_wait nor fork_pids, built or as "
		   "source\n" },
	Wrong{ .name = "not_a_folder",
	    .args = { "<class>/sound", "/dev/null" },
	    .status = 1,
	    .err = "fork-demos-grade: /dev/null: not a folder\n" }),
    param_name<Wrong>);

// A student whose name holds a space, one whose source does not compile,
// and one who handed in nothing: what the teacher reads, the JUnit file
// for each, and the class's line.
TEST_F(Class, ReportsWhatEachStudentDid)
{
	built("ann lee", "fork_wait", FORK_WAIT);
	built("ann lee", "fork_pids", EXERCISE_FORK_PIDS_CHILD_LOSES_BUFFER);
	source("bo", "fork_pids.cpp", "int main() { return nope; }\n");
	folder("cy");
	Graded g = grade({ "--classic", "--junit", file("junit"),
	    folder("ann lee"), folder("bo"), folder("cy") });
	EXPECT_EQ(g.status, 1) << g.err;

	std::istringstream lines(g.out);
	std::vector<std::string> text;
	for (std::string line; std::getline(lines, line);) {
		EXPECT_LE(line.size(), 80U) << line;
		text.push_back(line);
	}
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.front(),
	    "ann lee: classic 15/20 (fork_wait 9/9; fork_pids 6/11)");
	EXPECT_EQ(text[1], "  fork_pids.pipe");
	EXPECT_EQ(
	    text[2], "    classic, standard output on a pipe, no arguments");
	EXPECT_EQ(text[3], "    standard output (- expected, + actual):");
	EXPECT_NE(std::find(text.begin(), text.end(),
		      "bo: classic 0/20 (fork_wait 0/9; fork_pids 0/11)"),
	    text.end());
	EXPECT_NE(g.out.find("    fork_pids.cpp does not compile\n"
			     "      fork_pids.cpp: In function 'int main()':\n"
			     "      fork_pids.cpp:1:21: error: 'nope' was not "
			     "declared in this scope\n"),
	    std::string::npos)
	    << g.out;
	EXPECT_NE(g.out.find("cy: classic 0/20 (fork_wait 0/9; fork_pids "
			     "0/11)\n  not graded: "),
	    std::string::npos)
	    << g.out;
	EXPECT_EQ(text.back().rfind("class: 3 submissions, 2 graded; classic "
				    "15/60; ",
		      0),
	    0U)
	    << text.back();

	std::string xml = contents(file("junit/ann lee.xml"));
	EXPECT_EQ(
	    xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0U);
	EXPECT_NE(xml.find("<testsuite name=\"ann lee\" tests=\"20\" "
			   "failures=\"5\" errors=\"0\" skipped=\"0\""),
	    std::string::npos)
	    << xml;
	EXPECT_NE(xml.find("<testcase classname=\"ann lee.fork_wait\" "
			   "name=\"terminal\""),
	    std::string::npos);
	EXPECT_NE(xml.find("<testcase classname=\"ann lee.fork_pids\" "
			   "name=\"pipe\""),
	    std::string::npos);
	EXPECT_NE(xml.find("<failure message=\"standard output differs\">"),
	    std::string::npos)
	    << xml;
	EXPECT_NE(contents(file("junit/bo.xml"))
		      .find("<failure message=\"fork_pids.cpp does not "
			    "compile\">"),
	    std::string::npos);
	EXPECT_TRUE(std::filesystem::exists(file("junit/cy.xml")));
}

} // namespace
