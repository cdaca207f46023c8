// The relational-database connection settings of the calling thread's data access.
#ifndef BELU_TESTEXT_RDBMS_PARAMS_H
#define BELU_TESTEXT_RDBMS_PARAMS_H

extern "C" {

// Clears the nine settings, then stores each text given (NULL leaves its setting empty).
// A text as long as its field fails the unit of work. The schema is upper-cased for the
// vendor "oracle"; a schema also gives the prefix "<schema>.".
void adapter_set_rdbms_params(const char* vendor, const char* server, const char* instance,
                              const char* port, const char* database, const char* schema,
                              const char* user, const char* pass);
}

#endif
