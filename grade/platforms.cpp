// What Gradescope's autograder and GitHub Classroom's reporter read of a
// submission: JSON, with a test per case.
#include <ostream>

#include "exports.hpp"
#include "text.hpp"

namespace {

// The common form that both writers read, so that the two platforms get the same tests in the same
// order and differ only in the JSON around them. A null grade marks a program that did not run,
// which has no single case to take one from.
struct Test {
	std::string name;
	std::string result; // "pass", "fail", "skip"
	double score = 0;
	double maximum = 0;
	std::string output; // escaped already
	const char *grade = nullptr;
};

// A test per case; a program that did not run is one test, its cases'
// points its maximum.
std::vector<Test>
tests_of(const Submission &s, const Reporting &r)
{
	std::vector<Test> tests;
	for (const Program &p : s.programs) {
		// The program's cases are not listed beside this test, or their points would be counted
		// twice in the maximum.
		if (!p.failure.empty()) {
			tests.push_back({ .name = std::string(p.name),
			    .result = "fail",
			    .score = 0,
			    .maximum = totals_of(p, r.points).maximum,
			    .output = escaped(
				within(s, p.failure) + "\n" + p.messages,
				Kept::tab_and_newline),
			    .grade = nullptr });
			continue;
		}
		for (const Scored &scored : scored_cases(p, r.points)) {
			const Outcome &o = *scored.outcome;
			// The report goes in as it is, its lines having been escaped when it was built; a
			// skip's reason is still raw and is escaped here.
			std::string output = o.report;
			if (o.result == "skip")
				output = "skipped: " + escaped(o.reason) + "\n";
			tests.push_back({ .name = std::string(p.name) + "." +
				scored.c->name,
			    .result = o.result,
			    .score = scored.score,
			    .maximum = scored.worth,
			    .output = output,
			    .grade = grade(*scored.c) });
		}
	}
	return tests;
}

} // namespace

void
write_gradescope(std::ostream &out, const Submission &s, const Reporting &r)
{
	const Totals all = totals_of(s, r.points);
	std::string summary = text_of(s, r);
	out << "{\n  \"score\": " << points_text(all.points)
	    << ",\n  \"output\": " << json_of_text(summary)
	    << ",\n  \"visibility\": \"visible\",\n"
	    << "  \"stdout_visibility\": \"hidden\",\n  \"tests\": [";
	const std::vector<Test> tests = tests_of(s, r);
	for (std::size_t i = 0; i < tests.size(); ++i) {
		const Test &t = tests[i];
		// The comma goes before each test but the first, so none trails. Only "fail" maps to
		// "failed": a skipped case is shown as passed, with its output saying that it was skipped.
		out << (i == 0 ? "\n" : ",\n")
		    << "    {\"name\": " << json_of_bytes(t.name)
		    << ", \"number\": " << json_of_text(std::to_string(i + 1))
		    << ", \"score\": " << points_text(t.score)
		    << ", \"max_score\": " << points_text(t.maximum)
		    << ", \"status\": "
		    << (t.result == "fail" ? "\"failed\"" : "\"passed\"")
		    << ", \"output\": " << json_of_text(t.output)
		    << ", \"tags\": [";
		// Without a grade the list stays empty, "tags": [], which is still valid JSON.
		if (t.grade != nullptr)
			out << json_of_text(t.grade);
		out << "], \"visibility\": \"visible\"}";
	}
	out << "\n  ]\n}\n";
}

void
write_classroom(std::ostream &out, const Submission &s, const Reporting &r)
{
	const Totals all = totals_of(s, r.points);
	const std::vector<Test> tests = tests_of(s, r);
	// Starts from the submission's own failure, since one that failed as a whole may have no test
	// to show it and would read as a pass.
	bool failed = !s.failure.empty();
	for (const Test &t : tests)
		failed = failed || t.result == "fail";
	out << "{\n  \"version\": 1,\n  \"status\": "
	    << (failed ? "\"fail\"" : "\"pass\"")
	    << ",\n  \"max_score\": " << points_text(all.maximum)
	    << ",\n  \"tests\": [";
	for (std::size_t i = 0; i < tests.size(); ++i) {
		const Test &t = tests[i];
		out << (i == 0 ? "\n" : ",\n")
		    << "    {\"name\": " << json_of_bytes(t.name)
		    << ", \"status\": "
		    << (t.result == "fail" ? "\"fail\"" : "\"pass\"")
		    << ", \"score\": " << points_text(t.score)
		    << ", \"message\": " << json_of_text(t.output) << "}";
	}
	out << "\n  ]\n}\n";
}
