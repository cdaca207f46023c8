// The CSV form of the output writer, for a database loader: the rows of a table as lines of
// <output folder>/<table>.csv, written block by block (output_adapter_flush_block) into a file
// made at the first block. The file is finished by the writer's close; a writer freed without
// a close lets go of it without a word.
#ifndef BELU_SERVICE_IO_CSV_WRITER_H
#define BELU_SERVICE_IO_CSV_WRITER_H

#include "service/io/output_adapter.h"

// Names the writer's file; a replace removes an earlier file of that name.
void csv_writer_start(Output_Adapter* self);
// Writes what the file still buffers and closes it; raises when that fails, naming the file.
void csv_writer_close(Output_Adapter* self);
// Closes the file of a writer that was never closed, whatever it still buffers; never raises.
void csv_writer_release(Output_Adapter* self);

#endif
