// Putting a data path's staged result tables in place: all of them or none.
#ifndef BELU_SERVICE_IO_PUBLICATION_H
#define BELU_SERVICE_IO_PUBLICATION_H

#include <cstddef>
#include <cstdint>

struct Output_Adapter_Params;
struct Result_Set;

extern "C" {

// Puts the staged tables into the path's table files in one transaction of the table services
// (SQLite's own), after writing an empty table for each of the given templates that the run did
// not write (a table no instance wrote holds no earlier rows). Each table's rows replace the
// earlier table's, or are added to them for a table the run appends to; the table files stay
// where they are, so a program that has one open reads the new rows. Only the files the run
// wrote are taken: a staged table gone or replaced fails the path before anything changes.
// False with the cause when the folder keeps its earlier tables; *mixed is set when some tables
// took the new rows and the others not (a table file another program put in write-ahead log
// mode commits on its own, and a folder whose full name is too long for SQLite's commit across
// files takes its tables one by one): the cause then names the tables that are new. Memory that
// runs out fails the path with its earlier tables. Throws nothing.
bool result_set_publish(Result_Set* set, const Output_Adapter_Params* const* empty_tables,
                        int32_t count, char* error, size_t error_size, bool* mixed);
}

#endif
