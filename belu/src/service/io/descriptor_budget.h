// The open files of a run: what its data paths hold for the whole run and what its table work
// takes as it goes.
#ifndef BELU_SERVICE_IO_DESCRIPTOR_BUDGET_H
#define BELU_SERVICE_IO_DESCRIPTOR_BUDGET_H

#include <cstddef>
#include <cstdint>

// What a worker thread's table work holds open at once, kept for each thread the run uses:
// appending rows to a data path's debug table (the forecast extraction's `_remdmd_debug`,
// written while a hotel loads) holds the debug folder, the table read and the same table
// written, its journal and, for a moment, the folder synced; writing any other table holds no
// more (counted with strace over workflows 1-3, OPEMODE, DQMODE, OPT_WRITE and TRACE).
constexpr int32_t RESULT_SET_DESCRIPTORS_PER_THREAD = 5;
// What the statement's own thread holds open at once at the most: the commit of a path's eight
// result tables (each table file and its journal, three staged files, SQLite's super-journal and
// the folder synced).
constexpr int32_t RESULT_SET_DESCRIPTORS_COMMAND = 21;

extern "C" {

// Raises the limit of open files to what the system allows and fits the run to it: each of
// its `paths` data paths holds two descriptors for the whole run, and its table work holds
// what its threads hold at once, kept out of what the paths may take. Returns the threads the
// run uses, at most `threads`: fewer, with a NOTE naming the limit, when the limit cannot hold
// what is open already, every path and the table work of them all. Paths the limit cannot hold
// even with one thread are refused as they are opened, each naming the limit.
int32_t result_set_plan_descriptors(int32_t threads, int32_t paths);

// Appends to a failure's text, when it tells that an open failed for want of a descriptor (the
// system's words for it, as the table services and the file extension pass them on), that the
// limit of open files is why, naming it: decided by the failure itself, whatever is free by now.
void result_set_name_descriptor_limit(char* text, size_t size);
}

#endif
