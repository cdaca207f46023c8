// The result set of a data path: the tables one run writes in a data path's folder. They are
// all put in place or none is: a reader of the folder finds every table of the earlier run or
// every table of this one, and nothing outside the folder is ever touched.
//
// One run's life of a result set: open (the folder, following a link in the path as a reader
// does), lock against other runs, stage (the staging folder ".replace" below it, never
// through a link), then every write of a result table there goes to the staging folder, and
// finally publish (one transaction into its table files, publication.h) or discard. Paths
// that name one folder, by device and inode, share one result set.
//
// A data path is looked up once, when its set is opened: the service finds the set again by
// the text it opened it by, never by asking the file system again, and a path whose name no
// longer leads to that folder is failed by the run (result_set_check_name). A table writer is
// handed its set when it is made (result_set_of_data_path) and keeps it: a table belongs to
// the data path whose instance writes it, wherever its folder leads, and a debug table is
// never written in a folder where a data path of the run keeps its tables
// (result_set_open_debug_folder). What the run makes and removes in its staging folder goes
// through the descriptor opened then. A table file is opened by a name that reaches
// the staging folder's descriptor (/proc/self/fd/N), which the kernel resolves to the folder the
// descriptor holds at that moment; messages show that name as the data path and its staging
// folder (result_set_shown_text).
#ifndef BELU_SERVICE_IO_RESULT_SET_H
#define BELU_SERVICE_IO_RESULT_SET_H

#include <cstddef>
#include <cstdint>

struct Result_Set;

// Room for what a result set says went wrong.
constexpr size_t RESULT_SET_ERROR_SIZE = 1536;

extern "C" {

// The run's result set of the folder path names, made on first use; a text the run opened
// before is not looked up again. NULL when the folder cannot be opened, when it is a staging
// folder or lies below one (whatever name leads there), or when the run cannot spare the
// descriptor, with the cause in error.
Result_Set* result_set_open(const char* path, char* error, size_t error_size);
// The open result set of the folder path names (a text the run opened it by), or NULL.
Result_Set* result_set_find(const char* path);
// The open result set a thread's data path names: a text the run opened it by, or the
// descriptor name of the folder the run opened ("/proc/self/fd/N"); NULL for any other text.
Result_Set* result_set_of_data_path(const char* data_path);
// Opens the folder subfolder names below the set's folder (following a link, as a writer of
// a table there would), made there when missing, for the set's tables written there (its debug
// tables), which are written through the descriptor: the descriptor, or -1 with the cause in
// error. A folder that is the folder of a data path of the run, another's or the set's own, is
// refused, whatever became of that path (open, published and closed, or refused: the run
// knows each folder it took for a path until result_set_close_all): the table files there are
// that path's. So is a staging folder or a folder in one. Messages name the descriptor as the
// path's subfolder. The writers of the set's tables in one subfolder at once share one
// descriptor, so it is opened and refused once for them all.
int result_set_open_debug_folder(const Result_Set* set, const char* subfolder, char* error,
                                 size_t error_size);
// Gives back a descriptor result_set_open_debug_folder gave, closed once its last writer gives
// it back.
void result_set_close_debug_folder(int fd);

// Records that a write into the set's staging folder (or of one of its debug tables) failed,
// and why: the set takes no more writes and its path fails. The first cause is kept.
void result_set_fail(Result_Set* set, const char* cause);
// Why a write of the set's tables failed, or NULL.
const char* result_set_failure(const Result_Set* set);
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
// tables, their journals and temporary files) is removed; anything else there is named once in
// a warning. False with the cause.
bool result_set_stage(Result_Set* set, const char* const* tables, int32_t count, char* error,
                      size_t error_size);

// For the output writer of table in the set's own folder: whether it goes to the staging
// folder, and which (a name that reaches it through the open descriptor, so a link swapped in
// later is not followed); *first tells whether this is the run's first write of the table. A
// first write that appends (append) stages only the run's rows, which publishing adds to the
// earlier table's; one that does not replaces them. A table of a set whose writes failed goes
// to its staging folder too: the writer, seeing the failure (result_set_failure), writes
// nothing, staged or in place.
bool result_set_staging_folder(Result_Set* set, const char* table, bool append, char* staging,
                               size_t staging_size, bool* first);
// Before a later write of a staged table of the set: whether it is still the file the run
// wrote; false with the cause when it is gone or another file (a link, a pipe).
bool result_set_staged_intact(const Result_Set* set, const char* table, char* error,
                              size_t error_size);
// Once a write of a staged table is over: an appended table must still be the file the run
// wrote; a table written anew is taken as the run's file from now on. False with the cause.
bool result_set_staged_written(Result_Set* set, const char* table, bool appended, char* error,
                               size_t error_size);

// Removes what the set staged. Never fails: for a run that is already failing.
void result_set_discard(Result_Set* set);
// Discards what is staged, gives up the lock and forgets the set.
void result_set_close(Result_Set* set);
// Closes every open result set, removing what each staged, and forgets the run's folders: the
// end of a run, however it ended. It takes no memory.
void result_set_close_all(void);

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

#endif
