// What a killed maker's runs would leave: a keeper, a process of the
// runner's own in a session of its own, is told of each run as it starts
// and ends, and wakes when the last holder of its socket, the maker, is
// gone, however it went. It then ends every process of each run not over
// (its uid swept as root; else its memory group emptied and its process
// group killed), removes its folder and, where it had no namespaces, what
// its uid left, and removes the maker's memory group. It signals a run's
// first process through a pidfd that the maker opened while the process
// was its unreaped child, never by a pid that may have gone to another
// process since. The program sees nothing of it: it is no process of the
// run, and no namespace is made for it.
#pragma once

#include <sys/types.h>

#include <string>

#include "descriptor.hpp"

namespace harness {

class Keeper {
public:
	// memory_group: the maker's group's folder, or empty.
	explicit Keeper(const std::string &memory_group);
	// Told that the maker ends, the keeper ends too, and is reaped.
	~Keeper();
	Keeper(const Keeper &) = delete;
	Keeper &operator=(const Keeper &) = delete;

	pid_t pid() const { return pid_; }
	// id: the run's own uid, or 0 where it has none; remains: what its
	// uid made in the system's folders is removed after it.
	void started(pid_t first, uid_t id, bool remains,
	    const std::string &folder) const;
	void ended(pid_t first) const;
	// Closes mounts here and in the keeper, whose close is then the last:
	// a run's mount namespace, held from its start, is taken down there,
	// neither in the run's exit nor in the maker's wait for it.
	void drop(Descriptor &mounts) const;

private:
	pid_t pid_ = -1;
	Descriptor notes_;
};

// Removes the run folders that makers killed before their keepers could
// left: those of this user's whose maker is gone.
void remove_stale_run_folders();

} // namespace harness
