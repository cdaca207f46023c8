// Putting a data path's staged result tables in place: all of them or none.
#ifndef BELU_SERVICE_IO_PUBLICATION_H
#define BELU_SERVICE_IO_PUBLICATION_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Output_Adapter_Params;
struct Result_Set;

extern "C" {

// Puts the staged tables in place, after writing an empty table for each of the given
// templates that the run did not write (a table no instance wrote holds no earlier rows). Only
// the files the run wrote go in place: a staged table gone or replaced fails the path before
// anything moves. The renames and the removal of what is left of the earlier tables run with
// the stopping signals held (Signals_Deferred); a refused rename puts back the ones before it.
// False with the cause when the folder keeps its earlier tables; *mixed is set when putting them
// back failed too: the cause names the tables that are new and where each earlier table that could
// not be put back is kept (in the staging folder as "<table>.qdxdat-earlier", which no run
// removes). Memory that runs out before the first rename fails the path with nothing moved; what
// follows the first rename needs no memory: true once the last rename is made, whatever removing
// what is left of the earlier tables then meets. Throws nothing.
bool result_set_publish(Result_Set* set, const Output_Adapter_Params* const* empty_tables,
                        int32_t count, char* error, size_t error_size, bool* mixed);
}

// What a look-up of a name in a data folder finds, without following a link; false when
// nothing is found.
using Result_Set_Look_Up = std::function<bool(const std::string& name, struct stat* st)>;
// For publishing file ("<table>.qdxdat") in a folder listing entries: whether it replaces a
// file (*replaces) and the listed names that are the earlier table under another spelling,
// which go once the new table is in place; and, when beside is given, the names of what goes
// with the earlier table (SQLite's journal, log and log index beside a file of the table). All
// are decided by what look_up finds, never by comparing names: a folder that ignores case finds
// "BID_PRICE.qdxdat" for "bid_price.qdxdat", and that is the same file, not another one.
std::vector<std::string> result_set_other_spellings(const std::string& file,
                                                    const std::vector<std::string>& entries,
                                                    const Result_Set_Look_Up& look_up,
                                                    bool* replaces,
                                                    std::vector<std::string>* beside = nullptr);

#endif
