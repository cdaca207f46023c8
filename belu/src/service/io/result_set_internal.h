// What the files of a data path's result set share: the set itself, the names of what the run
// stages, and the registry's lock. For those files only; everyone else goes through
// result_set.h.
#ifndef BELU_SERVICE_IO_RESULT_SET_INTERNAL_H
#define BELU_SERVICE_IO_RESULT_SET_INTERNAL_H

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/io/result_set.h"

// A file the run wrote: its device and inode, and when it last changed, as a file made in the
// place of a removed one may get the removed one's inode.
struct Staged_Identity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};

  explicit Staged_Identity(const struct stat& st = {})
      : device(st.st_dev), inode(st.st_ino), changed(st.st_ctim) {}
  bool same_file(const struct stat& st) const {
    return S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode;
  }
  bool unchanged(const struct stat& st) const {
    return same_file(st) && st.st_ctim.tv_sec == changed.tv_sec &&
           st.st_ctim.tv_nsec == changed.tv_nsec;
  }
};

struct Result_Set {
  std::string path;                 // as first named, for messages
  std::vector<std::string> called;  // every text the run named the folder by
  dev_t device = 0;
  ino_t inode = 0;
  int folder_fd = -1;
  int staging_fd = -1;
  bool locked = false;
  bool staged = false;
  std::string error;                // why the folder cannot be locked
  // A write into its staging folder (or of a debug table) failed: recorded first, without
  // memory, so that a path whose cause could not be kept in words still fails.
  bool failed = false;
  std::string failure;              // why
  std::vector<std::string> names;   // the tables the run may stage
  std::vector<std::string> tables;  // staged so far, as first written
  // Those whose first write of the run appends: their rows are added to the earlier table's.
  std::vector<std::string> appended;
  // The file each staged table is, once a write of it is over: a later write and publishing
  // take only that file, never whatever has its name by then.
  std::map<std::string, Staged_Identity> written;
};

namespace result_set_detail {

constexpr const char* kStagingFolder = ".replace";
// The staging folder's mode: private to the run's user, whatever the umask.
constexpr unsigned kStagingMode = 0700;
constexpr const char* kTableExtension = ".qdxdat";
constexpr const char* kJournal = "-journal";
// SQLite's write-ahead log of a table file and that log's index: what a program that opened
// the table in that mode leaves beside it. A reader of the file plays the log into it.
constexpr const char* kWal = "-wal";
constexpr const char* kShm = "-shm";
// What SQLite keeps beside a table file.
constexpr const char* kBeside[] = {kJournal, kWal, kShm};

// Guards every set's fields and the registry; taken for short steps, never across a table write.
extern std::mutex g_mutex;
// The folder each open descriptor of a data path or a staging folder holds, as messages name it.
extern std::map<int, std::string> g_descriptor_names;

void say(char* error, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A file name made in a fixed buffer, for what runs where memory may have run out (putting
// tables back, removing what a path staged). A name too long for a folder is left empty, which
// names no file.
struct File_Name {
  char text[NAME_MAX + 1];
  explicit File_Name(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
// A name from the file system as a message shows it: control characters as '?'.
std::string shown(const std::string& name);
// path as messages show it, a descriptor's name in it as the folder it was opened as.
std::string shown_path(const std::string& path);
bool same_name(const std::string& a, const std::string& b);
bool listed(const std::vector<std::string>& list, const std::string& name);
// The names in a folder, but "." and "..".
bool list_folder(int fd, std::vector<std::string>* names);
void remove_quietly(int fd, const std::string& name);

// Staging folder (staging_folder.cpp).
// Walks up from the open folder fd towards the root, giving met each folder's status, fd's own
// first, until met returns true; whether it did. Folders are opened for the walk only (O_PATH),
// so a folder above that the user may not list does not end the look.
bool walk_up(int fd, const std::function<bool(const struct stat&)>& met);
int open_staging(int folder_fd, const std::string& path, bool held, char* error, size_t size);
bool below_staging_folder(int fd, struct stat st, int* failed, struct stat* owner = nullptr);
void close_staging_locked(int fd);
void close_staging(int fd);
void discard_staged(Result_Set* set);

// Staged identity (staged_identity.cpp).
// A staged table opened for publishing, when it is the file the run wrote: opened without
// following a link and without waiting on a pipe, so that its mode is set on that very file.
class Staged_File {
 public:
  Staged_File(const Result_Set* set, const std::string& table, char* error, size_t size);
  ~Staged_File() {
    if (fd_ >= 0) ::close(fd_);
  }
  Staged_File(const Staged_File&) = delete;
  Staged_File& operator=(const Staged_File&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  Staged_Identity written() const { return Staged_Identity(st_); }

 private:
  int fd_ = -1;
  struct stat st_ {};
};

std::string staged_name(const Result_Set* set, const std::string& file);
bool staged_intact_locked(const Result_Set* set, const std::string& table, char* error,
                          size_t size);

// Descriptor budget (descriptor_budget.cpp).
// Admits a data path's two descriptors for the whole run while they fit under the limit of open
// files beside those open before the run's paths took any, those the paths admitted before it
// hold and those kept for the table work: counted, whatever numbers they have. False with the
// cause naming the limit. release_path gives a closed path's two back.
bool admit_path(char* error, size_t size);
void release_path();
// Whether an open that failed with code, "cannot <doing>", failed for want of a descriptor:
// then error says so, naming the limit. errno is left as code for the caller's other messages.
bool no_descriptor_left(int code, const char* doing, char* error, size_t size);
// The same for the open of what that gave *fd, -1 with errno when it failed.
bool out_of_descriptors(const int* fd, const char* what, char* error, size_t size);

}  // namespace result_set_detail

#endif
