// The demo script, run against the built programs, shows each effect and
// its cause in lines that 80 columns hold, says of each run only what that
// run showed, pauses so that nothing scrolls away unread, and only where
// someone can answer, and still runs where strace or stdbuf is not. Its
// lesson asks before each run and scores the answers against the runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"
#include "under_test.hpp"

namespace {

namespace fs = std::filesystem;
using harness::Output;

// Each run's heading, and what follows it up to the next.
using Sections = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string> headings = { "fork_wait", "fork_wait | cat",
	"stdbuf -oL fork_wait | cat",
	"strace -f -s 256 -o log fork_wait | cat >/dev/null",
	"fork_wait_exit | cat", "fork_pids", "fork_pids | cat",
	"stdbuf -oL fork_pids | cat",
	"strace -f -s 256 -o log fork_pids | cat >/dev/null",
	"fork_pids_fflush | cat", "fork_pids_setvbuf | cat",
	"fork_pids__exit | cat" };
const std::string wait_trace = headings[3];
const std::string pids_trace = headings[8];

// The demo's own programs, in the folder that it is given.
const std::vector<std::string> helpers = { "ontty", "buffer_size",
	"fork_wait_exit", "fork_pids_fflush", "fork_pids_setvbuf",
	"fork_pids__exit" };

const std::string prompt = "Press Enter to go on. ";
// The lesson's questions; where nothing echoes the answer typed, what
// follows stands on the question's line.
const std::vector<std::string> questions = {
	"Will the child's line get out? [y/n] ",
	"How many lines will it print? ",
	"Which process writes first, child or parent? [c/p] ",
};

// The height of the harness's terminal, which the demo fits.
constexpr std::size_t screen_lines = 24;

// Lines enough for every pause the demo may make, numbered.
std::string
numbered_lines()
{
	std::string typed;
	for (int n = 1; n <= 40; ++n)
		typed += std::to_string(n) + "\n";
	return typed;
}

bool
on_path(const char *command)
{
	return access(("/usr/bin/" + std::string(command)).c_str(), X_OK) ==
	    0 ||
	    access(("/bin/" + std::string(command)).c_str(), X_OK) == 0;
}

int
count(const std::vector<std::string> &lines, const std::string &part)
{
	return static_cast<int>(std::count_if(
	    lines.begin(), lines.end(), [&](const std::string &line) {
		    return line.find(part) != std::string::npos;
	    }));
}

int
count_if_line(
    const std::vector<std::string> &lines, bool (*which)(const std::string &))
{
	return static_cast<int>(
	    std::count_if(lines.begin(), lines.end(), which));
}

// Where the first line that starts with start and holds part stands; -1 if
// none does.
long
find(const std::vector<std::string> &lines, const std::string &start,
    const std::string &part)
{
	auto at = std::find_if(
	    lines.begin(), lines.end(), [&](const std::string &line) {
		    return line.rfind(start, 0) == 0 &&
			line.find(part) != std::string::npos;
	    });
	return at == lines.end() ? -1 : at - lines.begin();
}

// A section's reading, its lines joined as one text.
std::string
reading(const std::vector<std::string> &lines)
{
	long at = find(lines, "-> ", "");
	if (at < 0)
		return "";
	std::string text = lines[at].substr(3);
	for (auto line = lines.begin() + at + 1;
	     line != lines.end() && line->rfind("   ", 0) == 0; ++line)
		text += " " + line->substr(3);
	return text;
}

// Columns of a line of UTF-8: every byte but those that continue a
// character.
std::size_t
columns(const std::string &line)
{
	return static_cast<std::size_t>(
	    std::count_if(line.begin(), line.end(), [](char c) {
		    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
	    }));
}

// The lines that a write, traced, says it wrote, and their bytes.
std::size_t
bytes_beneath(const std::vector<std::string> &lines, long write)
{
	std::size_t bytes = 0;
	for (auto line = lines.begin() + write + 1;
	     line != lines.end() && line->rfind("         ", 0) == 0; ++line)
		bytes += line->size() - 9 + 1;
	return bytes;
}

class Demo : public under_test::OwnBuildOnly<testing::Test> {
protected:
	void SetUp() override
	{
		OwnBuildOnly::SetUp();
		if (IsSkipped())
			return;
		// The demo's copy and the programs', in a folder whose name
		// holds spaces, within the unprivileged user's reach.
		char dir[] = "/tmp/fork demos demo-XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		dir_ = dir;
		ASSERT_EQ(chmod(dir, 0755), 0);
		for (const char *file : { DEMO, FORK_WAIT, FORK_PIDS })
			fs::copy_file(file, copy_of(file));
		fs::create_directory(dir_ / "helpers");
		for (const std::string &helper : helpers)
			fs::copy_file(fs::path(DEMO_HELPERS) / helper,
			    dir_ / "helpers" / helper);
#ifdef SANITIZED
		// Under strace a sanitized program hangs in its leak check, and
		// stdbuf preloads its library ahead of the sanitizer's runtime.
		const char *asan = std::getenv("ASAN_OPTIONS");
		setenv("ASAN_OPTIONS",
		    (std::string(asan == nullptr ? "" : asan) +
			":detect_leaks=0:verify_asan_link_order=0")
			.c_str(),
		    1);
#endif
	}

	void TearDown() override
	{
		if (!dir_.empty())
			fs::remove_all(dir_);
	}

	// How the demo is started: as it is; with --lesson; or by a shell that
	// then reads a line of the terminal's and prints it after "left: ",
	// with the demo's output on the terminal or on a pipe into cat.
	enum class Way { demo, lesson, then_read, piped_then_read };

	// The demo with these commands only on its PATH, or all of them, its
	// output on a terminal unless said otherwise; typed, if anything, waits
	// in that terminal's input, which is then its standard input too.
	Sections run(const std::vector<std::string> &commands = {},
	    Output output = Output::terminal, const std::string &typed = "",
	    Way way = Way::demo)
	{
		std::vector<std::string> args;
		if (!commands.empty()) {
			fs::path bin = dir_ / "bin";
			fs::create_directory(bin);
			for (const std::string &command : commands)
				fs::create_symlink(
				    fs::path("/usr/bin") / command,
				    bin / command);
			args = { "PATH=" + bin.string(), "sh" };
		} else
			args = { "sh" };
		if (way == Way::then_read || way == Way::piped_then_read)
			args.insert(args.end(),
			    { "-c",
				std::string("sh \"$0\" \"$@\"") +
				    (way == Way::piped_then_read ? " | cat"
								 : "") +
				    "; read -r left; echo \"left: $left\"" });
		args.push_back(copy_of(DEMO));
		if (way == Way::lesson)
			args.emplace_back("--lesson");
		args.insert(args.end(),
		    { copy_of(FORK_WAIT), copy_of(FORK_PIDS),
			(dir_ / "helpers").string() });
		result_ = harness::run("/usr/bin/env",
		    { .output = output,
			.args = args,
			.typed = typed,
			.visible = { dir_ } });

		Sections sections;
		std::vector<std::string> *section = nullptr;
		std::istringstream text(result_.out);
		for (std::string line; std::getline(text, line);) {
			lines_.push_back(line);
			// Where nothing echoes the Enter typed, the next
			// heading follows on the prompt's line.
			if (line.rfind(prompt, 0) == 0) {
				paused_after_.push_back(order_.size());
				paused_at_.push_back(lines_.size() - 1);
				line.erase(0, prompt.size());
			}
			for (const std::string &question : questions)
				if (line.rfind(question, 0) == 0) {
					asked_.push_back(question);
					line.erase(0, question.size());
				}
			if (line.rfind("== ", 0) == 0) {
				order_.push_back(line.substr(3));
				section = &sections[line.substr(3)];
			} else if (section != nullptr && !line.empty())
				section->push_back(line);
		}
		return sections;
	}

	std::string copy_of(const char *file) const
	{
		return dir_ / fs::path(file).filename();
	}

	fs::path dir_;
	harness::Result result_;
	std::vector<std::string> lines_;
	std::vector<std::string> order_;
	// How many runs came before each pause, and the line of its prompt.
	std::vector<std::size_t> paused_after_;
	std::vector<std::size_t> paused_at_;
	std::vector<std::string> asked_;
};

// A line that the child wrote, of either program.
bool
from_child(const std::string &line)
{
	return line.rfind("[figlio]", 0) == 0 ||
	    line.rfind("sono il processo figlio", 0) == 0;
}

// A line that the parent wrote after fork.
bool
from_parent(const std::string &line)
{
	return line.rfind("[genitore]", 0) == 0 ||
	    line.rfind("sono il processo genitore", 0) == 0;
}

long
first_of(
    const std::vector<std::string> &lines, bool (*which)(const std::string &))
{
	auto at = std::find_if(lines.begin(), lines.end(), which);
	return at == lines.end() ? -1 : at - lines.begin();
}

std::string
lower(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(),
	    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return text;
}

bool
says(const std::string &reading, const std::string &claim)
{
	return lower(reading).find(claim) != std::string::npos;
}

// Each outcome that a section's reading states, checked against what the
// section shows: the child's line there or not, the opening line once or
// twice, which process wrote first, the child's writes, and how the bytes
// of each write add up.
void
expect_outcomes_hold(const std::string &heading,
    const std::vector<std::string> &lines, const harness::Result &result)
{
	SCOPED_TRACE(heading);
	const std::string text = reading(lines);
	const bool traced = heading.rfind("strace", 0) == 0;
	// The program's own lines: the output, or what the trace's writes
	// show beneath them.
	std::vector<std::string> shown;
	for (const std::string &line : lines)
		if (line.rfind("-> ", 0) != 0 && line.rfind("   ", 0) != 0 &&
		    line.rfind("You said ", 0) != 0)
			shown.push_back(line);
		else if (traced && line.rfind("         ", 0) == 0)
			shown.push_back(line.substr(9));
	// A claim the reading makes must hold.
	auto holds = [&](const char *claim, bool held) {
		if (says(text, claim)) {
			EXPECT_TRUE(held) << claim << ": " << text << "\n"
					  << result;
		}
	};
	const int child_lines = count_if_line(shown, from_child);
	const int openings = count(shown, "all'inizio");
	holds("the child's line got out", child_lines > 0);
	holds("the child's line is back", child_lines > 0);
	holds("the child's line is lost", child_lines == 0);
	holds("the opening line once", openings == 1);
	holds("the opening line twice", openings == 2);
	if (traced) {
		long child = find(lines, "child  write(", "");
		long parent = find(lines, "parent write(", "");
		holds("the child never writes", child == -1);
		holds("writes: the child's first",
		    child >= 0 && (parent < 0 || child < parent));
		holds("writes: the parent's first",
		    parent >= 0 && (child < 0 || parent < child));
		// "106 = 51 + 55 bytes": a write of that count, whose lines
		// beneath have those bytes, each with its newline.
		static const std::regex sum(
		    R"((\d+) = (\d+(?: \+ \d+)+) bytes)");
		for (std::sregex_iterator at(text.begin(), text.end(), sum),
		     end;
		     at != end; ++at) {
			long write =
			    find(lines, "", ", " + (*at)[1].str() + ") = ");
			ASSERT_GE(write, 0) << text << "\n" << result;
			std::string parts;
			for (auto line = lines.begin() + write + 1;
			     line != lines.end() &&
			     line->rfind("         ", 0) == 0;
			     ++line)
				parts += (parts.empty() ? "" : " + ") +
				    std::to_string(line->size() - 9 + 1);
			EXPECT_EQ(parts, (*at)[2].str()) << text << "\n"
							 << result;
		}
	} else {
		long child = first_of(shown, from_child);
		long parent = first_of(shown, from_parent);
		holds("the child's first",
		    child >= 0 && parent >= 0 && child < parent);
		holds("the parent's first",
		    child >= 0 && parent >= 0 && parent < child);
	}
}

TEST_F(Demo, ShowsEveryRunWithItsReading)
{
	Sections sections = run();
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.err, "") << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const auto &[heading, lines] : sections)
		EXPECT_EQ(count(lines, "-> "), 1) << heading << "\n" << result_;
}

TEST_F(Demo, FitsEightyColumns)
{
	run();
	ASSERT_FALSE(lines_.empty()) << result_;
	for (const std::string &line : lines_)
		EXPECT_LE(columns(line), 80U) << line << "\n" << result_;
}

// Each Italian line is given in English in the reading of the run where it
// is first printed.
TEST_F(Demo, TranslatesEachLineWhereItFirstAppears)
{
	struct Translation {
		std::string italian;
		std::string english;
	};
	const std::vector<Translation> translations = {
		{ "[figlio] termina con codice 25",
		    R"("[child] ends with code 25 ...")" },
		{ "[genitore] codice figlio 25",
		    R"("[parent] child's code 25 ...")" },
		{ "all'inizio sono il processo genitore con pid",
		    R"("At the start I am the parent process with pid ...")" },
		{ "sono il processo figlio con pid",
		    R"("I am the child process with pid ... and parent ...")" },
		{ "sono il processo genitore con pid",
		    R"("I am the parent process with pid ... and parent ...")" },
	};
	Sections sections = run();
	for (const Translation &translation : translations) {
		const std::string &italian = translation.italian;
		const std::string &english = translation.english;
		auto first = std::find_if(order_.begin(), order_.end(),
		    [&](const std::string &heading) {
			    return find(sections[heading], italian, "") >= 0;
		    });
		ASSERT_NE(first, order_.end()) << italian << "\n" << result_;
		EXPECT_NE(
		    reading(sections[*first]).find(english), std::string::npos)
		    << *first << ": " << english << "\n"
		    << result_;
	}
}

// On a terminal that someone can answer on, it pauses so that what stands
// between two pauses, with the prompt, fills the screen at most.
TEST_F(Demo, FitsTheScreenBetweenPauses)
{
	run({}, Output::terminal, numbered_lines());
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(order_, headings) << result_;
	ASSERT_FALSE(paused_at_.empty()) << result_;
	// The prompt's line ends a screen; what the demo prints after it on
	// that line, where nothing echoed the Enter, begins the next.
	std::size_t start = 0;
	for (std::size_t at : paused_at_) {
		EXPECT_LE(at + 1 - start, screen_lines)
		    << "lines " << start << " to " << at << "\n"
		    << result_;
		start = at;
	}
	EXPECT_LE(lines_.size() - start, screen_lines - 1)
	    << "the last screen, from line " << start << "\n"
	    << result_;
}

// Each pause reads the line typed for it, and no more: what the shell that
// started the demo reads next is the line after the last pause's.
TEST_F(Demo, ReadsTheEnterEachPauseAsksFor)
{
	run({}, Output::terminal, numbered_lines(), Way::then_read);
	EXPECT_EQ(result_.exit_code, 0) << result_;
	ASSERT_FALSE(paused_at_.empty()) << result_;
	ASSERT_FALSE(lines_.empty()) << result_;
	EXPECT_EQ(
	    lines_.back(), "left: " + std::to_string(paused_at_.size() + 1))
	    << result_;
}

// With its input on a terminal but its output on a pipe, it neither
// prompts nor reads.
TEST_F(Demo, AsksNothingWhenItsOutputIsNoTerminal)
{
	run({}, Output::terminal, numbered_lines(), Way::piped_then_read);
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(order_, headings) << result_;
	EXPECT_EQ(paused_at_, std::vector<std::size_t>{}) << result_;
	EXPECT_EQ(result_.out.find("Press Enter"), std::string::npos)
	    << result_;
	ASSERT_FALSE(lines_.empty()) << result_;
	EXPECT_EQ(lines_.back(), "left: 1") << result_;
}

// What each reading says of its run's outcome is what the run showed.
TEST_F(Demo, StatesOnlyOutcomesItsRunsShowed)
{
	for (Output output : { Output::terminal, Output::pipe }) {
		SCOPED_TRACE(harness::describe({ .output = output }));
		order_.clear();
		Sections sections = run({}, output);
		EXPECT_EQ(order_, headings) << result_;
		for (const auto &[heading, lines] : sections)
			expect_outcomes_hold(heading, lines, result_);
		// Every run of fork_wait tells of the child's line, and every
		// run of fork_pids of the opening line.
		for (const std::string &heading : headings) {
			const std::string text = reading(sections[heading]);
			bool traced = heading.rfind("strace", 0) == 0;
			if (traced)
				continue;
			if (heading.find("fork_wait") != std::string::npos)
				EXPECT_TRUE(
				    says(text, "the child's line got out") ||
				    says(text, "the child's line is back") ||
				    says(text, "the child's line is lost"))
				    << heading << ": " << text;
			else
				EXPECT_TRUE(
				    says(text, "the opening line once") ||
				    says(text, "the opening line twice"))
				    << heading << ": " << text;
		}
	}
}

// Without a terminal for its input or its output, the demo does not wait,
// and where its output is not a terminal its first runs say so.
TEST_F(Demo, RunsStraightThroughWithoutATerminal)
{
	for (Output output : { Output::terminal, Output::pipe }) {
		SCOPED_TRACE(harness::describe({ .output = output }));
		order_.clear();
		paused_after_.clear();
		Sections sections = run({}, output);
		EXPECT_EQ(result_.exit_code, 0) << result_;
		EXPECT_EQ(order_, headings) << result_;
		EXPECT_EQ(paused_after_, std::vector<std::size_t>{}) << result_;
		bool terminal = output == Output::terminal;
		for (const char *first : { "fork_wait", "fork_pids" })
			EXPECT_EQ(
			    reading(sections[first]).find("Not a terminal") ==
				std::string::npos,
			    terminal)
			    << result_;
	}
}

// Only the buffering mode differs between a pipe run and its stdbuf run.
TEST_F(Demo, LineBufferingUndoesTheEffects)
{
	if (!on_path("stdbuf"))
		GTEST_SKIP() << "stdbuf is not installed";
	Sections sections = run();
	EXPECT_EQ(count(sections["fork_wait"], "[figlio]"), 1) << result_;
	EXPECT_EQ(count(sections["fork_wait | cat"], "[figlio]"), 0) << result_;
	EXPECT_EQ(count(sections["stdbuf -oL fork_wait | cat"], "[figlio]"), 1)
	    << result_;
	EXPECT_EQ(count(sections["fork_pids | cat"], "all'inizio"), 2)
	    << result_;
	EXPECT_EQ(
	    count(sections["stdbuf -oL fork_pids | cat"], "all'inizio"), 1)
	    << result_;
}

// Each remedy, the program changed in one place, undoes its effect through
// the very pipe.
TEST_F(Demo, RunsTheRemedies)
{
	Sections sections = run();
	EXPECT_EQ(count(sections["fork_wait_exit | cat"], "[figlio]"), 1)
	    << result_;
	EXPECT_EQ(
	    count(sections["fork_wait_exit | cat"], "codice figlio 25"), 1)
	    << result_;
	for (const char *remedy :
	    { "fork_pids_fflush | cat", "fork_pids_setvbuf | cat" }) {
		EXPECT_EQ(count(sections[remedy], "all'inizio"), 1)
		    << remedy << "\n"
		    << result_;
		EXPECT_EQ(count(sections[remedy], " e genitore "), 2)
		    << remedy << "\n"
		    << result_;
	}
	const std::vector<std::string> &lost =
	    sections["fork_pids__exit | cat"];
	EXPECT_EQ(count(lost, "all'inizio"), 1) << result_;
	EXPECT_EQ(count(lost, "sono il processo figlio"), 0) << result_;
	EXPECT_EQ(count(lost, " e genitore "), 1) << result_;
}

// The bytes a traced write counts, against those of the lines beneath it.
void
expect_counted(const std::vector<std::string> &lines, long write,
    const harness::Result &result)
{
	ASSERT_GE(write, 0) << result;
	const std::string &call = lines[write];
	EXPECT_EQ(call.substr(call.rfind(" = ") + 3),
	    std::to_string(bytes_beneath(lines, write)))
	    << call << "\n"
	    << result;
}

// Each write is shown with its byte count, then the lines it wrote.
TEST_F(Demo, TracesWhichProcessWritesWhat)
{
	if (!on_path("strace"))
		GTEST_SKIP() << "strace is not installed";
	Sections sections = run();
	const std::vector<std::string> &wait = sections[wait_trace];
	EXPECT_GE(find(wait, "child ", "exit_group(25)"), 0) << result_;
	EXPECT_EQ(find(wait, "child ", "write("), -1) << result_;
	long waited = find(wait, "parent ", "wait4(");
	long reported = find(wait, "parent ", "write(1, ..., ");
	EXPECT_GE(waited, 0) << result_;
	ASSERT_GT(reported, waited) << result_;
	expect_counted(wait, reported, result_);
	EXPECT_EQ(find(wait, "         [genitore] codice figlio 25", ""),
	    reported + 1)
	    << result_;

	const std::vector<std::string> &pids = sections[pids_trace];
	long child = find(pids, "child ", "write(1, ..., ");
	long parent = find(pids, "parent ", "write(1, ..., ");
	EXPECT_GT(parent, find(pids, "parent ", "wait4(")) << result_;
	ASSERT_GT(parent, child) << result_;
	expect_counted(pids, child, result_);
	expect_counted(pids, parent, result_);
	ASSERT_LT(parent + 2, static_cast<long>(pids.size())) << result_;
	for (long write : { child, parent })
		EXPECT_EQ(pids[write + 1].find("         all'inizio sono"), 0U)
		    << result_;
	EXPECT_EQ(pids[child + 2].find("         sono il processo figlio"), 0U)
	    << result_;
	EXPECT_EQ(
	    pids[parent + 2].find("         sono il processo genitore"), 0U)
	    << result_;
}

TEST_F(Demo, SkipsWhatIsNotInstalled)
{
	Sections sections = run({ "sh", "cat", "awk", "mktemp", "rm", "tr" });
	EXPECT_EQ(result_.exit_code, 0) << result_;
	EXPECT_EQ(result_.err, "") << result_;
	EXPECT_EQ(order_, headings) << result_;
	for (const std::string &run :
	    { headings[2], wait_trace, headings[7], pids_trace }) {
		ASSERT_EQ(sections[run].size(), 1U) << result_;
		EXPECT_EQ(sections[run][0].rfind("-> skipped: ", 0), 0)
		    << result_;
	}
	EXPECT_EQ(count(sections["fork_pids | cat"], "all'inizio"), 2)
	    << result_;
}

// What a run showed, in the terms of the lesson's question before it: y or
// n, whether the child's line got out; how many lines the program printed;
// c or p, whose write came first.
std::string
truth_of(const std::string &question, const std::vector<std::string> &lines)
{
	std::vector<std::string> printed;
	std::copy_if(lines.begin(), lines.end(), std::back_inserter(printed),
	    [](const std::string &line) {
		    return line.rfind("-> ", 0) != 0 &&
			line.rfind("   ", 0) != 0 &&
			line.rfind("You said ", 0) != 0 &&
			line.rfind("You were right ", 0) != 0;
	    });
	if (question == questions[0])
		return first_of(printed, from_child) >= 0 ? "y" : "n";
	if (question == questions[1])
		return std::to_string(printed.size());
	long child = find(lines, "child  write(", "");
	long parent = find(lines, "parent write(", "");
	return child >= 0 && (parent < 0 || child < parent) ? "c" : "p";
}

// Answers typed, right ones and wrong ones: before each run the lesson
// asks, after it says whether the answer was what the run showed, and at
// the end how many were.
TEST_F(Demo, LessonWeighsEachAnswerAgainstItsRun)
{
	if (!on_path("strace") || !on_path("stdbuf"))
		GTEST_SKIP() << "strace or stdbuf is not installed";
	// What this system's runs show, and then the opposite of each.
	const std::vector<std::vector<std::string>> answer_sets = {
		{ "y", "n", "y", "p", "y", "3", "4", "3", "c", "3", "3", "2" },
		{ "n", "y", "n", "c", "n", "4", "3", "4", "p", "2", "2", "3" },
	};
	int rights = 0;
	int wrongs = 0;
	for (const std::vector<std::string> &answers : answer_sets) {
		std::string typed;
		for (const std::string &answer : answers)
			typed += answer + "\n";
		order_.clear();
		asked_.clear();
		Sections sections =
		    run({}, Output::terminal, typed, Way::lesson);
		EXPECT_EQ(result_.exit_code, 0) << result_;
		ASSERT_EQ(order_, headings) << result_;
		ASSERT_EQ(asked_.size(), headings.size()) << result_;
		int right = 0;
		for (std::size_t i = 0; i < headings.size(); ++i) {
			const std::vector<std::string> &lines =
			    sections[headings[i]];
			long said =
			    find(lines, "You said " + answers[i] + ": ", "");
			ASSERT_GE(said, 0) << headings[i] << "\n" << result_;
			bool judged_right =
			    lines[said].find(": right, ") != std::string::npos;
			EXPECT_EQ(judged_right,
			    truth_of(asked_[i], lines) == answers[i])
			    << headings[i] << ": " << lines[said] << "\n"
			    << result_;
			right += judged_right ? 1 : 0;
		}
		rights += right;
		wrongs += static_cast<int>(headings.size()) - right;
		EXPECT_NE(result_.out.find("You were right " +
			      std::to_string(right) + " times out of " +
			      std::to_string(headings.size()) + "."),
		    std::string::npos)
		    << result_;
	}
	EXPECT_GT(rights, 0);
	EXPECT_GT(wrongs, 0);
}

// Without a terminal to ask on, the lesson says so and ends at once.
TEST_F(Demo, LessonNeedsATerminal)
{
	for (Output output : { Output::pipe, Output::terminal }) {
		SCOPED_TRACE(harness::describe({ .output = output }));
		order_.clear();
		run({}, output, "", Way::lesson);
		EXPECT_EQ(result_.exit_code, 0) << result_;
		EXPECT_EQ(result_.err, "") << result_;
		EXPECT_EQ(order_, std::vector<std::string>{}) << result_;
		EXPECT_NE(
		    result_.out.find("it needs a terminal"), std::string::npos)
		    << result_;
	}
}

} // namespace
