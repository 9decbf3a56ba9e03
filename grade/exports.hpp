// The reports written to files, each for a reader of its own: a
// spreadsheet, a gradebook, a CI system. Each is safe to open for any
// name and any output a student's program gives.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "report.hpp"
#include "submission.hpp"

struct Exports {
	std::string csv;          // a row per submission and case
	std::string totals;       // a row per submission
	std::string junit;        // a folder, a file per submission
	std::string gradescope;   // results.json, of one submission
	std::string classroom;    // Classroom's autograding result, of one
	std::string worksheet_in; // Moodle's offline grading worksheet
	std::string worksheet_out;
};

// Writes each report asked for. One that cannot be written is said on
// standard error, and the others are written all the same; false then.
bool write_exports(const Exports &e, const std::vector<Submission> &class_,
    const Reporting &r);

// A field as RFC 4180 quotes it; one a spreadsheet would take for a
// formula starts with a quote, the way spreadsheets document plain text.
std::string csv_field(const std::string &bytes);

void write_csv(std::ostream &out, const std::vector<Submission> &class_,
    const Reporting &r);
void write_totals(std::ostream &out, const std::vector<Submission> &class_,
    const Reporting &r);
void write_junit(std::ostream &out, const Submission &s, const Reporting &r);
void write_gradescope(
    std::ostream &out, const Submission &s, const Reporting &r);
void write_classroom(
    std::ostream &out, const Submission &s, const Reporting &r);

// The worksheet with the grade and feedback of each participant graded,
// every other byte as it was; throws where it is no worksheet. Each
// participant in the class whom it does not list is named in missing.
std::string filled_worksheet(const std::string &worksheet,
    const std::vector<Submission> &class_, const Reporting &r,
    std::vector<std::string> &missing);
