// The CSV form of the output writer.
#include "service/io/csv_writer.h"

#include <zr/zr.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/dates.h"
#include "base/exception.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/thread_context.h"
#include "service/io/adapter_params.h"

namespace {

constexpr int32_t kCsvLineSize = 16384;

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

int16_t get_indicator(const Output_Adapter* self, const char* record, int i) {
  int16_t value;
  std::memcpy(&value, record + self->data_size + 2 * i, sizeof value);
  return value;
}

const ZRIOEInterface* csv_file_interface() {
  return static_cast<const ZRIOEInterface*>(
      zrGetHandle()->zrExtensionInterface(base_file_extension()));
}

// CSV texts are quoted when they hold a separator, a quote or a line break, so a text can
// never shift the fields of its line.
void csv_append(char* line, int* len, const char* piece, size_t n, bool quote_if_needed) {
  bool quote = false;
  if (quote_if_needed) {
    for (size_t k = 0; k < n; ++k) {
      if (piece[k] == ',' || piece[k] == '"' || piece[k] == '\n' || piece[k] == '\r') quote = true;
    }
  }
  auto put = [&](char c) {
    base_assert(*len < kCsvLineSize - 1, "csv_len < 16384", __FILE__, __LINE__,
                "Error: csv row exceeded 16KB buffer size\n");
    line[(*len)++] = c;
  };
  if (quote) put('"');
  for (size_t k = 0; k < n; ++k) {
    if (quote && piece[k] == '"') put('"');
    put(piece[k]);
  }
  if (quote) put('"');
  line[*len] = '\0';
}

void csv_append_text(char* line, int* len, const char* text) {
  csv_append(line, len, text, std::strlen(text), false);
}

// Day, month abbreviation and year of a day number; false when the date has none.
bool csv_date(double date, int* day, const char** month, int* year) {
  const double julian = zrfmtzjuldat(date);
  if (std::isnan(julian)) return false;
  double y = 0, m = 0, d = 0;
  zrfmtzymdjul(&y, &m, &d, julian);
  base_assert(m >= 1 && m <= 12, "dt.month >= 1 && dt.month <= 12", __FILE__, __LINE__,
              "Error: invalid numeric month returned from zrfmtzymdjul\n");
  *day = static_cast<int>(d);
  *month = kMonths[static_cast<int>(m) - 1];
  *year = static_cast<int>(y);
  return true;
}

}  // namespace

void csv_writer_start(Output_Adapter* self) {
  self->csvfile = base_asprintf("%s/%s.csv", self->out_path, self->table_name);
  self->csv_first_flush = 1;
  if (self->write_mode == OUTPUT_MODE_REPLACE && base_file_exists(self->csvfile)) {
    base_remove(nullptr, self->csvfile);
    if (base_file_exists(self->csvfile)) {
      adapter_fail("! base_file_exists(this->csvfile)", __FILE__, __LINE__,
                   "Error: could not delete existing CSV file '%s'\n", self->csvfile);
    }
  }
}

void csv_writer_close(Output_Adapter* self) {
  ZRIOEFile* file = self->csvfileh;
  if (file == nullptr) return;
  // The handle is gone after its close whether or not the last rows reached the file.
  self->csvfileh = nullptr;
  const ZRStatus zrs = csv_file_interface()->zrioeClose(file);
  if (zrs != ZR_OK) {
    adapter_fail("zrs == ZR_OK", __FILE__, __LINE__,
                 "Error: could not write the last rows of CSV file '%s' (status 0x%X)\n",
                 self->csvfile, static_cast<unsigned>(zrs));
  }
}

void csv_writer_release(Output_Adapter* self) {
  ZRIOEFile* file = self->csvfileh;
  if (file == nullptr) return;
  self->csvfileh = nullptr;
  // The writer's unit of work failed: what its file misses is that failure's, told already.
  (void)csv_file_interface()->zrioeClose(file);
}

extern "C" {

void output_adapter_flush_block(Output_Adapter* self) {
  if (self->csv_first_flush) {
    self->csvfileh = base_open_file(self->csvfile, ZRIOE_MODE_WRITE);
    if (self->csvfileh == nullptr) {
      adapter_fail("this->csvfileh != NULL", __FILE__, __LINE__,
                   "Error: could not create CSV file '%s'\n", self->csvfile);
    }
    self->csv_first_flush = 0;
  }
  const ZRIOEInterface* io = csv_file_interface();
  char line[kCsvLineSize];
  for (int32_t r = 0; r < self->block_row; ++r) {
    const char* record = self->block + static_cast<size_t>(r) * self->record_size;
    const int row = self->total_rows - self->block_row + r + 1;
    int len = 0;
    line[0] = '\0';
    for (int i = 0; i < self->num_columns; ++i) {
      if (i > 0) csv_append_text(line, &len, ",");
      const int16_t ind = get_indicator(self, record, i);
      if (ind == -1 || (ind >= -89 && ind <= -62)) continue;
      const char* value = record + self->column_offsets[i];
      if (self->column_kinds[i] == IO_COLUMN_TYPE_CD_CHAR) {
        csv_append(line, &len, value, static_cast<size_t>(ind), true);
        continue;
      }
      double v;
      std::memcpy(&v, value, sizeof v);
      char text[96];
      switch (self->column_kinds[i]) {
        case IO_COLUMN_TYPE_CD_INT:
          if (!(v <= 2147483647.0 && v >= -2147483648.0)) {
            base_log("ERROR",
                     " (table=%s, column=%s, row=%d) about to cast to an int a value greater "
                     "than MAX_SIGNED_INT or less than MIN_SIGNED_INT (%f)\n",
                     self->table_name, self->column_names[i], row, v);
          }
          std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
          break;
        case IO_COLUMN_TYPE_CD_DOUBLE:
          if (v > 17179869183.0 || v < -17179869184.0) {
            base_log("ERROR",
                     " (table=%s, column=%s, row=%d) detected a double value greater than "
                     "(2^34)-1 or less than -(2^34) (%f)\n",
                     self->table_name, self->column_names[i], row, v);
          }
          std::snprintf(text, sizeof text, "%f", v);
          break;
        case IO_COLUMN_TYPE_CD_DATE: {
          int day = 0, year = 0;
          const char* month = "";
          if (!csv_date(v, &day, &month, &year)) {
            base_log("ERROR", " zrfmtzjuldat(%f) = MISSING.  Ignoring column '%s' for table '%s'\n",
                     v, self->column_names[i], self->table_name);
          }
          std::snprintf(text, sizeof text, "%02d%s%04d", day, month, year);
          break;
        }
        default: {  // datetime
          int day = 0, year = 0;
          const char* month = "";
          if (!csv_date(zrfmtzdatprt(v), &day, &month, &year)) {
            base_log("ERROR", " zrfmtzjuldat(%f) = MISSING.  Ignoring column '%s' for table '%s'\n",
                     v, self->column_names[i], self->table_name);
          }
          const double time = zrfmtztimprt(v);
          if (std::isnan(time)) {
            base_log("ERROR", " zrfmtztimprt(%f) = MISSING.  Ignoring column '%s' for table '%s'\n",
                     v, self->column_names[i], self->table_name);
          }
          std::snprintf(text, sizeof text, "%02d%s%04d %02d:%02d:%02d", day, month, year,
                        static_cast<int>(zrfmtzhour(time)), static_cast<int>(zrfmtzminute(time)),
                        static_cast<int>(zrfmtzsecond(time)));
          break;
        }
      }
      csv_append_text(line, &len, text);
    }
    csv_append_text(line, &len, "\n");
    int64_t written = 0;
    const ZRStatus zrs = io->zrioeWrite(self->csvfileh, line, len, 0, 0, &written);
    base_assert(zrs == ZR_OK, "zrs == ZR_OK", __FILE__, __LINE__, nullptr);
  }
}

}  // extern "C"
