// What the teacher names, as submissions' folders: a folder as it is; a
// .zip or a tar archive (plain, gz, xz) unpacked; a folder that holds one
// archive and nothing else to grade, that archive; and a class handed
// over as one archive (Moodle's download-all), each folder or archive in
// it.
#pragma once

#include <string>
#include <vector>

struct Handed {
	std::string folder{};  // where to read it; empty where it failed
	std::string shown{};   // as the teacher names it: "class.zip/Ann_1_..."
	bool unpacked = false; // made by the grader from an archive
	std::string failure{}; // why it cannot be graded
};

// Archives unpacked under scratch, each by libarchive in a process of its
// own, bounded, without the grader's privileges: only files and folders
// under names of their own (no absolute name, no "..", no link that
// leaves), at most so many, so large in all, and so much larger than the
// archive.
std::vector<Handed> handed_in(
    const std::vector<std::string> &named, const std::string &scratch);

// Whether name is one of the archives taken: .zip, .tar, .tar.gz, .tgz,
// .tar.xz, .txz, any case.
bool is_archive(const std::string &name);
// name without its archive's extension.
std::string stem_of(const std::string &name);
