// The data-type test's pieces that its unit tests reach: the check of one date table and the
// text of the input-table requirement matrix.
#ifndef BELU_TESTEXT_TST_DATA_TYPE_H
#define BELU_TESTEXT_TST_DATA_TYPE_H

#include <cstdint>
#include <string>

extern "C" {
// 1 when the column descriptions of the table in the INPUT= folder were read, else 0.
int32_t tst_data_type_check_dataset(const char* table_name);
// The name printed for a data-type code of the table services' column descriptions.
const char* tst_data_type_sql_type_name(int32_t code);
}

// The requirement matrix of one compact mode as tst_data_type prints it: one line per entry,
// each ended by "\n".
std::string tst_data_type_requirement_matrix(int32_t compact_mode);

#endif
