// The result set of a data path: the tables one run writes in a data path's folder. They are
// all put in place or none is: a reader of the folder finds every table of the earlier run or
// every table of this one, and nothing outside the folder is ever touched.
//
// One run's life of a result set: open (the folder, following a link in the path as a reader
// does), lock against other runs, stage (the staging folder ".replace" below it, never
// through a link), then every write of a result table there goes to the staging folder, and
// finally publish (all renames or none) or discard. Paths that name one folder, by device and
// inode, share one result set.
//
// A data path is looked up once, when its set is opened: later steps find the set by the
// path's text, never by asking the file system again, and a path whose name no longer leads
// to that folder is failed by the run (result_set_check_name). Removals, links and renames in
// the folder and its staging folder go through the descriptors opened then. A table file is
// opened by a name that reaches the staging folder's descriptor (/proc/self/fd/N), which the
// kernel resolves to the folder the descriptor holds at that moment; messages show that name
// as the data path and its staging folder (result_set_shown_text).
#ifndef BELU_SERVICE_IO_RESULT_SET_H
#define BELU_SERVICE_IO_RESULT_SET_H

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Output_Adapter_Params;
struct Result_Set;

// Room for what a result set says went wrong.
constexpr size_t RESULT_SET_ERROR_SIZE = 1536;

extern "C" {

// The run's result set of the folder path names, made on first use; a text the run opened
// before is not looked up again. NULL when the folder cannot be opened, when it is a staging
// folder or lies below one (whatever name leads there), or when the run cannot spare the
// descriptor, with the cause in error.
Result_Set* result_set_open(const char* path, char* error, size_t error_size);
// Raises the limit of open files to what the system allows, and keeps descriptors out of what
// the data paths may hold for the run's own table work on its threads: 32 and 4 a thread, at
// most a quarter of the limit.
void result_set_plan_descriptors(int32_t threads);
// Records that a write into the staging folder of the set of folder failed, and why: the set
// takes no more writes and its path fails. The first cause is kept.
void result_set_fail_writes(const char* folder, const char* cause);
// Whether a write into the staging folder of the set of folder failed.
bool result_set_writes_failed(const char* folder);
// The open result set a table folder belongs to: the data folder by a name the run opened it
// by or by the descriptor name of the folder it opened, or a subfolder of either; or NULL.
Result_Set* result_set_owner(const char* folder);
// Before a later write of a staged table of the set of folder: whether it is still the file
// the run wrote; false with the cause when it is gone or another file (a link, a pipe).
bool result_set_staged_intact(const char* folder, const char* table, char* error,
                              size_t error_size);
// Once a write of a staged table is over: an appended table must still be the file the run
// wrote; a table written anew is taken as the run's file from now on. False with the cause.
bool result_set_staged_written(const char* folder, const char* table, bool appended, char* error,
                               size_t error_size);
// Why a write into the set's staging folder failed, or NULL.
const char* result_set_failure(const Result_Set* set);
// The open result set of the folder path names, or NULL.
Result_Set* result_set_find(const char* path);
// The path the result set was first opened by.
const char* result_set_path(const Result_Set* set);
// The device and inode of the set's folder.
void result_set_identity(const Result_Set* set, uint64_t* device, uint64_t* inode);
// Whether path, one of the names the set was opened by, still leads to the set's folder; false
// with the cause when it leads elsewhere or nowhere.
bool result_set_check_name(const Result_Set* set, const char* path, char* error, size_t error_size);

// Locks the folder of every open result set against other runs, in the order of device and
// inode numbers, so that two runs wait on each other in one order and never forever. A folder
// another run holds is waited for, with a note naming it. False for a folder that cannot be
// locked, with the cause in its error (result_set_error).
void result_set_lock_all(void);
const char* result_set_error(const Result_Set* set);

// Makes the set ready to take the run's tables, whose names are given (without extension): the
// folder and its staging folder must be writable, the staging folder a folder of its own (a
// link or a file there is the user's, and refused); what a killed run left staged (those
// tables, their journals and temporary files) is removed, but an earlier table that was not
// put back is kept; anything else there is named once in a warning. False with the cause.
bool result_set_stage(Result_Set* set, const char* const* tables, int32_t count, char* error,
                      size_t error_size);

// For the output writer: whether a table written in folder goes to a staging folder, and
// which (a name that reaches it through the open descriptor, so a link swapped in later is
// not followed); *first tells whether this is the run's first write of the table. A table of
// a set whose writes failed goes to its staging folder too: the writer, seeing the failure
// (result_set_writes_failed), writes nothing, staged or in place.
bool result_set_staging_folder(const char* folder, const char* table, char* staging,
                               size_t staging_size, bool* first);

// Puts the staged tables in place, after writing an empty table for each of the given
// templates that the run did not write (a table no instance wrote holds no earlier rows). Only
// the files the run wrote go in place: a staged table gone or replaced fails the path before
// anything moves. The renames and the removal of what is left of the earlier tables run with
// the stopping signals held (Signals_Deferred); a refused rename puts back the ones before it.
// False with the cause when the folder keeps its earlier tables; *mixed is set when putting them
// back failed too: the cause names the tables that are new and where each earlier table that could
// not be put back is kept (in the staging folder as "<table>.qdxdat-earlier", which no run
// removes).
bool result_set_publish(Result_Set* set, const Output_Adapter_Params* const* empty_tables,
                        int32_t count, char* error, size_t error_size, bool* mixed);
// Removes what the set staged. Never fails: for a run that is already failing.
void result_set_discard(Result_Set* set);
// Discards what is staged, gives up the lock and forgets the set.
void result_set_close(Result_Set* set);
// Closes every open result set: the end of a run, however it ended.
void result_set_close_all(void);

// A write point of the test build's failure injection (BELU_FAIL_AT_WRITE=N fails the N-th
// of the process); nothing in a product build.
void result_set_write_point(void);
// A point of the test build where a test can change the data folders: with BELU_PAUSE_FILE set
// and BELU_PAUSE_AT naming the point ("chunk", the default: between two chunks; "debug":
// before a chunk's debug tables are written; "publish": before a path's tables go in place),
// the file is made and the run waits until it is removed; nothing in a product build.
void result_set_pause_point(const char* point);
// A point of the test build in each chunk (numbered from 1), once its instances are loaded:
// BELU_FAIL_CHUNK=N fails the N-th chunk as a failure that belongs to no data path does (a
// check of the engine's own); nothing in a product build.
void result_set_chunk_point(int32_t chunk);
// A point of the test build inside publishing, after each table is put in place: with
// BELU_SIGNAL_IN_PUBLISH=TERM (or INT) that signal is raised there; nothing in a product build.
void result_set_signal_point(void);

// Opens (and makes when missing) the staging folder below folder for a table written on its
// own, never through a link; the descriptor, or -1 with the cause in error.
int result_set_open_staging_folder(const char* folder, char* error, size_t error_size);
// Closes a descriptor result_set_open_staging_folder gave.
void result_set_close_staging_folder(int fd);
// The name through which a descriptor's folder is reached.
void result_set_descriptor_folder(int fd, char* name, size_t size);
// The name through which the set's folder, as the run opened it, is reached.
void result_set_folder_name(const Result_Set* set, char* name, size_t size);
// text as a message shows it: a name that reaches a staging folder through its descriptor is
// shown as the data path's staging folder ("hotel1/.replace").
void result_set_shown_text(const char* text, char* shown, size_t size);
}

// The signals that end a process by default and that a terminal, a shell or a pipe sends
// (SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM) wait while one lives, and take effect when the
// outermost ends: a path's tables go in place whole, and what its publisher tells of it is
// printed first.
class Signals_Deferred {
 public:
  Signals_Deferred();
  ~Signals_Deferred();
  Signals_Deferred(const Signals_Deferred&) = delete;
  Signals_Deferred& operator=(const Signals_Deferred&) = delete;

 private:
  static constexpr int kSignals[5] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
  struct sigaction saved_[5]{};
};

// What a look-up of a name in a data folder finds, without following a link; false when
// nothing is found.
using Result_Set_Look_Up = std::function<bool(const std::string& name, struct stat* st)>;
// For publishing file ("<table>.qdxdat") in a folder listing entries: whether it replaces a
// file (*replaces) and the listed names that are the earlier table under another spelling,
// which go once the new table is in place. Both are decided by what look_up finds, never by
// comparing names: a folder that ignores case finds "BID_PRICE.qdxdat" for "bid_price.qdxdat",
// and that is the same file, not another one.
std::vector<std::string> result_set_other_spellings(const std::string& file,
                                                    const std::vector<std::string>& entries,
                                                    const Result_Set_Look_Up& look_up,
                                                    bool* replaces);

#endif
