// The threaded read mode of the input reader: a producer thread fetches blocks into buffers and
// a consumer thread calls the row callback over them; the buffers travel through two queues of
// the host's queue extension ("empty_buffers" and "full_buffers"). The mode is on when the
// process-wide read-buffer count is positive; the count is the number of buffers.
#ifndef BELU_SERVICE_IO_INPUT_ADAPTER_THREADED_H
#define BELU_SERVICE_IO_INPUT_ADAPTER_THREADED_H

#include "service/io/input_adapter.h"

extern "C" {

// Set-up at creation: num_buffers buffers of a block each, all in empty_buffers.
void input_adapter_threaded_init(Input_Adapter* adapter);
// Reads the executed statement of one piece to its end with the two threads, then puts every
// buffer back into empty_buffers. A failure of either thread fails the read.
void input_adapter_run_threads(Input_Adapter* adapter);
// Thread bodies; the argument is the run's record.
void input_adapter_producer(void* argument);
void input_adapter_consumer(void* argument);
// Frees the buffers and releases both queues.
void input_adapter_threaded_free(Input_Adapter* adapter);
}

#endif
