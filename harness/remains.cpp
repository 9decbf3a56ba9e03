#include "remains.hpp"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <grp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace harness {
namespace {

namespace fs = std::filesystem;

// The ids of the objects in /proc/sysvipc/<kind> that id owns or made,
// their id in column 1 and their owner's and creator's in the columns
// given.
std::vector<int>
objects_of(const char *kind, uid_t id, std::size_t owner, std::size_t creator)
{
	std::vector<int> found;
	std::ifstream table(std::string("/proc/sysvipc/") + kind);
	std::string line;
	std::getline(table, line); // the heading
	while (std::getline(table, line)) {
		std::istringstream fields(line);
		std::vector<long long> values;
		for (long long value; fields >> value;)
			values.push_back(value);
		if (values.size() > std::max(owner, creator) &&
		    (values[owner] == id || values[creator] == id))
			found.push_back(static_cast<int>(values[1]));
	}
	return found;
}

void
remove_as_owner(uid_t id)
{
	for (const char *folder :
	    { "/tmp", "/var/tmp", "/dev/shm", "/dev/mqueue" }) {
		std::error_code ignored;
		for (const auto &entry :
		    fs::directory_iterator(folder, ignored)) {
			struct stat st;
			if (lstat(entry.path().c_str(), &st) == 0 &&
			    st.st_uid == id)
				fs::remove_all(entry.path(), ignored);
		}
	}
	for (int shm : objects_of("shm", id, 7, 9))
		shmctl(shm, IPC_RMID, nullptr);
	for (int sem : objects_of("sem", id, 4, 6))
		semctl(sem, 0, IPC_RMID);
	for (int msg : objects_of("msg", id, 7, 9))
		msgctl(msg, IPC_RMID, nullptr);
	// No keys: the filter refuses the run every call that makes one,
	// and its session keyring ends with it. Its user keyrings are not
	// looked up: the lookup makes them, and they would outlive it in
	// the user namespace's register.
}

} // namespace

void
remove_remains(uid_t id)
{
	pid_t remover = fork();
	if (remover == 0) {
		// As the owner: root without CAP_SYS_ADMIN may not remove
		// another's IPC objects.
		// Without the caller's groups, whose files it must not reach.
		if (setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 &&
		    setresuid(id, id, id) == 0)
			remove_as_owner(id);
		_exit(0);
	}
	if (remover > 0)
		waitpid(remover, nullptr, 0);
}

} // namespace harness
