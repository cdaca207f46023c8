// Points of the test build where a test injects a failure, a pause or a signal; each is nothing
// in a product build.
#ifndef BELU_SERVICE_IO_TEST_POINTS_H
#define BELU_SERVICE_IO_TEST_POINTS_H

#include <cstdint>

extern "C" {

// A write point of the test build's failure injection (BELU_FAIL_AT_WRITE=N fails the N-th
// of the process).
void result_set_write_point(void);
// A point where a test can change the data folders: with BELU_PAUSE_FILE set and
// BELU_PAUSE_AT naming the point ("chunk", the default: between two chunks; "debug": before a
// chunk's debug tables are written; "publish": before a path's tables go in place; "stage":
// before a path's staging folder is made ready; "close": before a table's rows are committed
// as its writer closes; "renamed": after each table of a path is put in place), the file is
// made and the run waits until it is removed.
void result_set_pause_point(const char* point);
// A point in each chunk (numbered from 1), once its instances are loaded: BELU_FAIL_CHUNK=N
// fails the N-th chunk as a failure that belongs to no data path does (a check of the
// engine's own); BELU_FAIL_CHUNK_MEMORY=N as memory that runs out in the chunk's own work.
void result_set_chunk_point(int32_t chunk);
// A point inside publishing, after each table is put in place: with BELU_SIGNAL_IN_PUBLISH=TERM
// (or INT) that signal is raised there.
void result_set_signal_point(void);
// Where a phase of the run begins ("paths", "forecast instances", "chunk 1: loading", ...): with
// BELU_COUNT_ALLOCATIONS set, the test build prints on standard error how many allocations
// the run had counted by then, so that a test sweeping the allocations knows each one's phase.
void result_set_phase_point(const char* phase);
// Where a data path's publication begins (begins true) and where it has ended, published or
// failed: with BELU_COUNT_ALLOCATIONS set, the test build prints the run's count there on
// standard error, so that a test can fail each allocation of one path's publication.
void result_set_publication_point(const char* path, bool begins);
}

#endif
