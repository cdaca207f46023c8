// The input table reader: reads one table of the data path in blocks of up to READ_BLOCK_SIZE
// rows and READ_BLOCK_BYTES and calls the row callback for each row.
#include "service/io/input_adapter.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "base/exception.h"
#include "base/files.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/text_case.h"
#include "base/thread_context.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter_threaded.h"

namespace {

// Pieces of the first key filter are closed once they pass this many characters, so that
// one text stays a reasonable size however many values the filter has.
constexpr double kPieceLimit = 16384 * 0.8;
constexpr int kLoggedSqlLimit = 1984;

// A growable NUL-terminated text in the thread's pool.
class Sql_Text {
 public:
  Sql_Text() { reserve(256); }
  ~Sql_Text() {
    if (data_ != nullptr) base_free(data_, capacity_, __FILE__, __LINE__);
  }
  Sql_Text(const Sql_Text&) = delete;
  Sql_Text& operator=(const Sql_Text&) = delete;

  void append(const char* text) { append_n(text, std::strlen(text)); }
  void append(std::string_view text) { append_n(text.data(), text.size()); }
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char small[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
      append_n(small, static_cast<size_t>(n));
      return;
    }
    reserve(length_ + static_cast<size_t>(n) + 1);
    va_start(args, format);
    std::vsnprintf(data_ + length_, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    length_ += static_cast<size_t>(n);
  }
  size_t length() const { return length_; }
  const char* c_str() const { return data_; }
  // A copy the caller frees with base_free (length + 1 bytes).
  char* release_copy() const {
    auto* copy = static_cast<char*>(base_malloc(length_ + 1, __FILE__, __LINE__, "len+1"));
    std::memcpy(copy, data_, length_ + 1);
    return copy;
  }

 private:
  void append_n(const char* text, size_t n) {
    reserve(length_ + n + 1);
    std::memcpy(data_ + length_, text, n);
    length_ += n;
    data_[length_] = '\0';
  }
  void reserve(size_t wanted) {
    if (wanted <= capacity_) return;
    size_t capacity = capacity_ == 0 ? 256 : capacity_;
    while (capacity < wanted) capacity *= 2;
    auto* data = static_cast<char*>(base_malloc(capacity, __FILE__, __LINE__, "sql text"));
    if (data_ != nullptr) {
      std::memcpy(data, data_, length_ + 1);
      base_free(data_, capacity_, __FILE__, __LINE__);
    } else {
      data[0] = '\0';
    }
    data_ = data;
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

template <typename T>
T* alloc_array(int n, const char* label) {
  const uint64_t bytes = sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1);
  return static_cast<T*>(base_malloc(bytes, __FILE__, __LINE__, label));
}

template <typename T>
void free_array(T*& block, int n) {
  if (block == nullptr) return;
  base_free(block, sizeof(T) * static_cast<uint64_t>(n > 0 ? n : 1), __FILE__, __LINE__);
  block = nullptr;
}

// An expression column is exactly "f(column)" or "f(*)"; anything else could carry more SQL.
bool is_accepted_expression(const char* name) {
  const char* p = std::strchr(name, '(');
  const char* q = std::strrchr(name, ')');
  if (p == nullptr || q == nullptr || q < p || q[1] != '\0') return false;
  if (!base_is_identifier(name, static_cast<size_t>(p - name))) return false;
  const size_t inner = static_cast<size_t>(q - p - 1);
  return (inner == 1 && p[1] == '*') || base_is_identifier(p + 1, inner);
}

// The text between the parentheses of a requested name, or false when it has none.
bool inner_text(const char* name, char* buffer, size_t size) {
  const char* p = std::strchr(name, '(');
  const char* q = std::strrchr(name, ')');
  if (p == nullptr || q == nullptr) return false;
  base_assert(p < q, "p < q", __FILE__, __LINE__, nullptr);
  base_assert(static_cast<size_t>(q - p) < size, "q-p < sizeof(buf)", __FILE__, __LINE__, nullptr);
  const size_t n = static_cast<size_t>(q - p - 1);
  std::memcpy(buffer, p + 1, n);
  buffer[n] = '\0';
  return true;
}

void type_of_column(const Column_Info* c, int32_t* type, int32_t* width) {
  switch (c->sql_type) {
    case -6:
    case -5:
    case 4:
    case 5:
      *type = IO_COLUMN_TYPE_CD_INT;
      *width = 8;
      return;
    case 91:
      *type = IO_COLUMN_TYPE_CD_DATE;
      *width = 8;
      return;
    case 93:
      *type = IO_COLUMN_TYPE_CD_DTTM;
      *width = 8;
      return;
    default:
      break;
  }
  if (c->is_numeric) {
    *type = IO_COLUMN_TYPE_CD_DOUBLE;
    *width = 8;
  } else {
    *type = IO_COLUMN_TYPE_CD_CHAR;
    *width = c->column_size > 0 ? c->column_size : 1;
  }
}

// Sorts ascending and drops repeated values; returns the new count.
int dedup_filter(int32_t* values, int count, const char* field, const char* column,
                 const char* table) {
  std::sort(values, values + count);
  const int kept = static_cast<int>(std::unique(values, values + count) - values);
  if (kept != count) {
    base_log("io",
             "INFO: removing duplicates from %s for '%s' column in table '%s' (reducing from %d "
             "to %d)\n",
             field, column, table, count, kept);
  }
  return kept;
}

void allocate_columns(Input_Adapter* a) {
  const int n = a->num_columns;
  a->bindings = alloc_array<ZRTS_BIND_ARRAY_STRUCT>(n, "bindings");
  a->column_returns = alloc_array<ZRTSRETURN>(n, "column_returns");
  a->column_types_cd = alloc_array<int32_t>(n, "column_types_cd");
  a->column_offsets = alloc_array<int32_t>(n, "column_offsets");
  a->column_widths = alloc_array<int32_t>(n, "column_widths");
}

// The requested columns against the table's own columns.
void resolve_columns(Input_Adapter* a, const Column_Info_List* info) {
  const auto* columns = static_cast<const Column_Info*>(info->list.data);
  int cnt = 0;
  bool count_column = false;
  for (int j = 0; j < a->num_columns; ++j) {
    char inner[128];
    if (inner_text(a->column_names[j], inner, sizeof inner) && std::strcmp(inner, "*") == 0) {
      if (a->num_columns != 1) {
        base_log("ERROR", " cannot use column '%s' unless num_columns == 1\n", a->column_names[j]);
        base_assert(0, "FALSE", __FILE__, __LINE__, nullptr);
      }
      a->column_types_cd[j] = IO_COLUMN_TYPE_CD_INT;
      a->column_widths[j] = 8;
      count_column = true;
      cnt = 1;
    }
  }
  bool matched[139] = {};
  for (int k = 0; k < info->list.size; ++k) {
    const Column_Info& c = columns[k];
    if (a->sk_filter_column != nullptr && strcasecmp(a->sk_filter_column, c.name) == 0) {
      a->sk_filter_found = 1;
    }
    if (a->sk_filter2_column != nullptr && strcasecmp(a->sk_filter2_column, c.name) == 0) {
      a->sk_filter2_found = 1;
    }
    if (count_column) continue;
    for (int j = 0; j < a->num_columns; ++j) {
      if (matched[j]) continue;
      const char* name = a->column_names[j];
      char inner[128];
      const bool has_inner = inner_text(name, inner, sizeof inner);
      // SQL names are not case-sensitive: a file may hold ID where the engine asks for id.
      if (strcasecmp(name, c.name) == 0 || (has_inner && strcasecmp(inner, c.name) == 0)) {
        type_of_column(&c, &a->column_types_cd[j], &a->column_widths[j]);
        matched[j] = true;
        ++cnt;
      }
    }
  }
  if (cnt != a->num_columns) {
    adapter_fail("cnt == this->num_columns", __FILE__, __LINE__,
                 "column mismatch for table '%s': cnt = %d, this->num_columns = %d\n",
                 a->table_name, cnt, a->num_columns);
  }
}

// The table's own columns where a read of it looks: the folder given, the transfer folder of a
// database request read as files, the database, or else the first partition folder that has
// the table (the data path last). False when the table file cannot be read (reported), which
// is also what anything but a file under the table's name in a folder looked in is.
bool table_columns(Column_Info_List* info, int db_type, int requested_db_type, int partition,
                   const char* folder, const char* table) {
  return adapter_table_file_block(table, [&] {
    if (folder != nullptr) {
      adapter_get_input_column_info(info, QDX, 0, folder, table);
    } else if (requested_db_type == RDBMS && db_type == QDX) {
      adapter_get_input_column_info(info, QDX, 0, adapter_get_trans_path(), table);
    } else if (db_type == RDBMS) {
      adapter_get_column_info(info, RDBMS, partition, nullptr, table);
    } else {
      Array_List_Iterator it = adapter_partition_iterator();
      while (it.has_next) {
        const int p = *static_cast<int*>(it.next(&it));
        column_info_list_free(info);
        adapter_get_input_column_info(info, QDX, p, nullptr, table);
        if (info->list.size > 0) break;
      }
    }
  });
}

// A text in a caller's buffer that is cut, never overrun, when it grows past it.
class Bounded_Text {
 public:
  Bounded_Text(char* buffer, size_t size) : buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
  }
  void append(const char* text) {
    if (size_ == 0) return;
    const size_t used = std::strlen(buffer_);
    std::snprintf(buffer_ + used, size_ - used, "%s", text);
  }

 private:
  char* buffer_;
  size_t size_;
};

// "lacks the columns a, b" and its like: what, then the names, one part of a column problem.
void append_part(Bounded_Text& text, bool* first_part, const char* one, const char* many,
                 const char* tail, const char* const* names, int count) {
  if (count == 0) return;
  if (!*first_part) text.append("; ");
  *first_part = false;
  text.append(count == 1 ? one : many);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text.append(", ");
    text.append(names[i]);
  }
  text.append(tail);
}

// The row-wise record: every column at its offset, then the columns' 2-byte indicators. A text
// column is 1 to INPUT_MAX_TEXT_WIDTH bytes wide, so a record of the most columns stays far
// inside an int32; a width outside that is the table's failure. The block itself is had when
// the table is read (allocate_block).
void layout_block(Input_Adapter* a) {
  int64_t offset = 0;
  for (int i = 0; i < a->num_columns; ++i) {
    const int32_t width = a->column_widths[i];
    if (width < 1 || width > INPUT_MAX_TEXT_WIDTH) {
      char text[512];
      std::snprintf(text, sizeof text,
                    "table '%.128s': column '%.128s' is %d bytes wide, and a text column is from "
                    "1 to %d bytes wide",
                    a->table_name != nullptr ? a->table_name : "",
                    a->column_names[i] != nullptr ? a->column_names[i] : "", width,
                    INPUT_MAX_TEXT_WIDTH);
      adapter_raise_table_file_error(text);
    }
    a->column_offsets[i] = static_cast<int32_t>(offset);
    offset += width;
  }
  a->data_size = static_cast<int32_t>(offset);
  a->record_size = static_cast<int32_t>(offset + 2 * int64_t{a->num_columns});
  a->block_rows = a->record_size > 0 ? static_cast<int32_t>(std::clamp<int64_t>(
                                           READ_BLOCK_BYTES / a->record_size, 1, READ_BLOCK_SIZE))
                                     : READ_BLOCK_SIZE;
}

uint64_t block_bytes(const Input_Adapter* a) {
  return static_cast<uint64_t>(a->record_size) * static_cast<uint64_t>(a->block_rows);
}

// The parts of a SELECT text a key filter is placed between: where its WHERE condition starts
// (npos without one) and where a closing ORDER BY starts (the text's length without one).
// Keywords are matched as whole words in any case.
struct Select_Tail {
  size_t condition;
  size_t order;
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Position of the keyword as a whole word at or after from, or npos.
size_t find_word(std::string_view text, std::string_view word, size_t from) {
  for (size_t at = from; at + word.size() <= text.size(); ++at) {
    const bool same = strncasecmp(text.data() + at, word.data(), word.size()) == 0;
    const bool starts = at == 0 || !base_is_name_char(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !base_is_name_char(text[at + word.size()]);
    if (same && starts && ends) return at;
  }
  return std::string_view::npos;
}

Select_Tail select_tail(std::string_view text) {
  Select_Tail tail{std::string_view::npos, text.size()};
  const size_t where = find_word(text, "where", 0);
  if (where != std::string_view::npos) tail.condition = where + 5;
  size_t order = find_word(text, "order", where == std::string_view::npos ? 0 : where);
  while (order != std::string_view::npos) {
    size_t by = order + 5;
    while (by < text.size() && is_space(text[by])) ++by;
    if (by > order + 5 && find_word(text, "by", by) == by) {
      tail.order = order;
      break;
    }
    order = find_word(text, "order", order + 5);
  }
  return tail;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The names a read asks of its table, each once (without regard to case): its selected columns
// first, then the columns its clause and its query text name.
class Read_Names {
 public:
  static constexpr int kMost = 2 * INPUT_MAX_COLUMNS;
  int count() const { return count_; }
  const char* operator[](int i) const { return names_[i]; }
  // Whether the read's condition compares the column: its rows are chosen by its values.
  bool filters(int i) const { return filters_[i]; }
  // A name given by the caller, kept as it is ("max(id)" too).
  void add_given(const char* name) {
    if (name != nullptr && find(name) < 0 && count_ < kMost) names_[count_++] = name;
  }
  // A name found in a text; longer ones than a column name can be are no column.
  void add_found(std::string_view name, bool filters) {
    if (name.empty() || name.size() >= sizeof found_[0] || found_count_ == kMost) return;
    char* copy = found_[found_count_];
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    int at = find(copy);
    if (at < 0) {
      if (count_ == kMost) return;
      ++found_count_;
      at = count_++;
      names_[at] = copy;
    }
    filters_[at] = filters_[at] || filters;
  }

 private:
  int find(const char* name) const {
    for (int i = 0; i < count_; ++i) {
      if (strcasecmp(names_[i], name) == 0) return i;
    }
    return -1;
  }
  const char* names_[kMost] = {};
  bool filters_[kMost] = {};
  int count_ = 0;
  char found_[kMost][129] = {};
  int found_count_ = 0;
};

// The words of SQL that name no column: those of the clauses and query texts the engine writes,
// and those the table services refuse as a name because they would bring in another table or
// statement. A column name taken from a table cell must be none of them.
bool is_sql_word(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "select", "distinct", "from",      "where",  "and",     "or",     "not",
      "in",     "between",  "is",        "null",   "like",    "order",  "by",
      "asc",    "desc",     "as",        "group",  "having",  "date",   "timestamp",
      "join",   "union",    "intersect", "except", "attach",  "detach", "pragma",
      "insert", "update",   "delete",    "create", "drop",    "alter",  "with",
      "values", "using",    "on",        "cross",  "natural", "vacuum", "replace"};
  for (std::string_view w : kWords) {
    if (word.size() == w.size() && strncasecmp(word.data(), w.data(), w.size()) == 0) return true;
  }
  return false;
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Adds the columns an SQL text names: every name that is no SQL word, no function (a name
// before "("), no table or alias after FROM, with the qualifier of "a.name" dropped. Literals
// ('text', numbers) and the "%s" of a query template name nothing.
void add_text_columns(std::string_view text, Read_Names& names, bool filters) {
  size_t at = 0;
  int after_from = 0;  // names still to skip after FROM: the table and its alias
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\'') {
      for (++at; at < text.size(); ++at) {
        if (text[at] != '\'') continue;
        if (at + 1 < text.size() && text[at + 1] == '\'') {
          ++at;
          continue;
        }
        break;
      }
      ++at;
      continue;
    }
    if (c == '%') {
      at += 2;
      continue;
    }
    if ((c >= '0' && c <= '9') ||
        (c == '.' && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9')) {
      while (at < text.size() && (base_is_name_char(text[at]) || text[at] == '.')) ++at;
      continue;
    }
    std::string_view name;
    if (c == '"') {
      const size_t end = text.find('"', at + 1);
      if (end == std::string_view::npos) return;
      name = text.substr(at + 1, end - at - 1);
      at = end + 1;
    } else if (is_name_start(c)) {
      size_t end = at;
      while (end < text.size() && base_is_name_char(text[end])) ++end;
      name = text.substr(at, end - at);
      at = end;
    } else {
      ++at;
      continue;
    }
    // "a.name": the column is the part after the dot.
    if (at + 1 < text.size() && text[at] == '.' && is_name_start(text[at + 1])) continue;
    size_t next = at;
    while (next < text.size() && is_space(text[next])) ++next;
    if (next < text.size() && text[next] == '(') continue;
    if (is_sql_word(name)) {
      after_from = strncasecmp(name.data(), "from", 4) == 0 && name.size() == 4 ? 2 : 0;
      continue;
    }
    if (after_from > 0) {
      --after_from;
      continue;
    }
    names.add_found(name, filters);
  }
}

// The columns of an SQL text or clause: those of its condition (after WHERE, before ORDER BY)
// filter the rows.
void add_sql_columns(std::string_view text, Read_Names& names) {
  const Select_Tail tail = select_tail(text);
  if (tail.condition == std::string_view::npos) {
    add_text_columns(text, names, false);
    return;
  }
  add_text_columns(text.substr(0, tail.condition), names, false);
  add_text_columns(text.substr(tail.condition, tail.order - tail.condition), names, true);
  add_text_columns(text.substr(tail.order), names, false);
}

void collect_names(const Input_Adapter_Params* params, Read_Names& names) {
  if (params->sql_text == nullptr) {
    for (int j = 0; j < params->num_columns; ++j) names.add_given(params->column_names[j]);
    if (params->where_clause != nullptr) add_sql_columns(params->where_clause, names);
  } else {
    add_sql_columns(params->sql_text, names);
  }
}

int count_row(void* context, Input_Adapter* a, Command*) {
  *static_cast<int64_t*>(context) += io_get_int(a, 0);
  return 0;
}

// A row whose filter column holds a text (or another value that is no number) is left out by
// the condition's comparison, never fetched, and the read would go on without it. Such a
// value compares above every number: a count finds it, then a read of the whole column has
// the table services name the file, the row and the column. False once that was reported.
bool filter_column_holds_numbers(const Input_Adapter_Params* params, const char* column) {
  char clause[192];
  std::snprintf(clause, sizeof clause, "where %.128s > 9e999", column);
  Input_Adapter_Params q{};
  q.db_type = QDX;
  q.table_name = params->table_name;
  q.num_columns = 1;
  q.column_names[0] = "count(*)";
  q.where_clause = clause;
  q.partition = params->partition;
  q.input_subdir = params->input_subdir;
  int64_t count = 0;
  q.row_callback = count_row;
  q.context = &count;
  Input_Adapter* a = input_adapter_create(&q);
  input_adapter_read(a);
  bool readable = a->missing == 0;
  input_adapter_destroy(a);
  if (!readable || count == 0) return readable;
  q.column_names[0] = column;
  q.where_clause = nullptr;
  q.row_callback = nullptr;
  q.context = nullptr;
  a = input_adapter_create(&q);
  input_adapter_read(a);
  readable = a->missing == 0;
  input_adapter_destroy(a);
  return readable;
}

// The names of a read in the thread's pool, freed with it.
class Read_Names_Block {
 public:
  explicit Read_Names_Block(const Input_Adapter_Params* params)
      : names_(new (base_malloc(sizeof(Read_Names), __FILE__, __LINE__, "sizeof(Read_Names)"))
                   Read_Names()) {
    collect_names(params, *names_);
  }
  ~Read_Names_Block() { base_free(names_, sizeof(Read_Names), __FILE__, __LINE__); }
  Read_Names_Block(const Read_Names_Block&) = delete;
  Read_Names_Block& operator=(const Read_Names_Block&) = delete;
  const Read_Names& operator*() const { return *names_; }
  const Read_Names* operator->() const { return names_; }

 private:
  Read_Names* names_;
};

// Reads the folders the request names; *rows receives the rows of all of them.
int read_folders(Input_Adapter* a, int64_t* rows) {
  *rows = 0;
  auto read = [&](int partition, const char* folder) {
    const int n = input_adapter_read_partition(a, partition, folder);
    if (n > 0) *rows += a->total_rows;
    return n;
  };
  if (a->input_dir != nullptr) return read(0, a->input_dir);
  if (a->partition != 0) {
    int n = read(a->partition, nullptr);
    if (n == 0 && a->db_type != RDBMS) n = read(0, nullptr);
    return n;
  }
  if (a->requested_db_type == RDBMS) return read(0, adapter_get_trans_path());
  int count = 0;
  Array_List_Iterator it = adapter_partition_iterator();
  while (it.has_next) {
    const int partition = *static_cast<int*>(it.next(&it));
    if (partition != 0) count += read(partition, nullptr);
  }
  if (count == 0) count += read(0, nullptr);
  return count;
}

// The table file of the read in progress, as a message names it: the longest folder and a
// table name of up to 128 characters fit whole.
constexpr size_t kTableFileText = sizeof(ConnectionHandle::path) + 128 + sizeof "/.qdxdat";
void table_file(const Input_Adapter* a, char* out, size_t size) {
  const char* folder = a->hconn != nullptr && a->hconn->path[0] != '\0' ? a->hconn->path : ".";
  std::snprintf(out, size, "%s/%.128s.qdxdat", folder,
                a->table_name != nullptr ? a->table_name : "");
}

// The block, had when the table is first read. One that cannot be had is memory that ran out
// for the owner of the read, as any other block is (its size is bounded by the block budget):
// the file is named, and the read does not go on as if the table were missing, which
// data-quality mode would take for findings about the data.
void allocate_block(Input_Adapter* a) {
  if (a->block != nullptr) return;
  const uint64_t bytes = block_bytes(a);
  a->block = static_cast<char*>(
      base_malloc_or_null(bytes > 0 ? bytes : 1, __FILE__, __LINE__, "read block"));
  if (a->block != nullptr) return;
  char file[kTableFileText];
  table_file(a, file, sizeof file);
  char text[kTableFileText + 128];
  std::snprintf(text, sizeof text, "table file '%s': no memory for a read block of %llu bytes",
                file, static_cast<unsigned long long>(bytes));
  base_print("ERROR: %s\n", text);
  base_out_of_memory();
}

}  // namespace

extern "C" {

void input_adapter_call_row_callback(Input_Adapter* a, Command* cmd, int timed) {
  if (timed == 0) {
    a->row_callback(a->context, a, cmd);
    return;
  }
  Timer_Stamp c0, c1;
  timer_read(&c0);
  a->row_callback(a->context, a, cmd);
  timer_read(&c1);
  a->callback_seconds += timer_elapsed_seconds(&c0, &c1);
}

int input_adapter_is_sql_word(const char* name) {
  return name != nullptr && is_sql_word(name) ? 1 : 0;
}

int input_adapter_compare_int(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

Input_Adapter* input_adapter_create(Input_Adapter_Params* params) {
  base_assert(params != nullptr, "params != NULL", __FILE__, __LINE__, nullptr);
  base_assert(params->db_type == QDX || params->db_type == RDBMS,
              "params->db_type == QDX || params->db_type == RDBMS", __FILE__, __LINE__, nullptr);
  base_assert(params->num_columns >= 0 && params->num_columns <= 139,
              "params->num_columns >= 0 && params->num_columns <= 139", __FILE__, __LINE__,
              nullptr);
  auto* a = static_cast<Input_Adapter*>(
      base_malloc(sizeof(Input_Adapter), __FILE__, __LINE__, "sizeof(Input_Adapter)"));
  std::memset(a, 0, sizeof *a);
  a->db_type = params->db_type;
  a->requested_db_type = params->db_type;
  a->table_name = params->table_name;
  a->num_columns = params->num_columns;
  a->column_names = params->column_names;
  a->where_clause = params->where_clause;
  a->row_callback = params->row_callback;
  a->context = params->context;
  a->required = params->required;
  a->sk_filter_column = params->sk_filter_column;
  a->sk_filter_values = params->sk_filter_values;
  a->sk_filter_count = params->sk_filter_values != nullptr ? params->sk_filter_count : 0;
  a->sk_filter2_column = params->sk_filter2_column;
  a->sk_filter2_values = params->sk_filter2_values;
  a->sk_filter2_count = params->sk_filter2_values != nullptr ? params->sk_filter2_count : 0;
  a->partition = params->partition;
  a->distinct = params->distinct;
  a->bind_parameter = params->bind_parameter;
  a->parameter_value = params->parameter_value;
  a->sql_text = params->sql_text;
  a->fatal_if_missing = params->fatal_if_missing;

  if (a->sk_filter_count <= 0 && a->sk_filter2_count > 0) {
    a->sk_filter_column = a->sk_filter2_column;
    a->sk_filter_values = a->sk_filter2_values;
    a->sk_filter_count = a->sk_filter2_count;
    a->sk_filter2_column = nullptr;
    a->sk_filter2_values = nullptr;
    a->sk_filter2_count = 0;
  }
  if (a->sk_filter_count > 0) {
    a->sk_filter_count = dedup_filter(a->sk_filter_values, a->sk_filter_count, "sk_filter_values",
                                      a->sk_filter_column, a->table_name);
  }
  if (a->sk_filter2_count > 0) {
    a->sk_filter2_count = dedup_filter(a->sk_filter2_values, a->sk_filter2_count,
                                       "sk_filter2_values", a->sk_filter2_column, a->table_name);
  }

  Adapter_Params* p = adapter_params();
  if (a->db_type == RDBMS) {
    if (p->rdbms_vendor[0] != '\0' && std::strcmp(p->rdbms_vendor, "QDX") != 0) {
      a->partition = RDBMS_PARTITION_ID;
    } else {
      a->db_type = QDX;
      a->partition = 0;
    }
  }

  if (params->input_subdir != nullptr) {
    const char* data_path = adapter_get_data_path();
    const size_t n = std::strlen(data_path) + std::strlen(params->input_subdir) + 2;
    a->input_dir = static_cast<char*>(base_malloc(n, __FILE__, __LINE__, "input_dir"));
    std::snprintf(a->input_dir, n, "%s/%s", data_path, params->input_subdir);
    if (!base_file_exists(a->input_dir)) {
      base_log("WARNING", " input directory '%s' does not exist\n", a->input_dir);
      base_assert(!a->fatal_if_missing, "FALSE", __FILE__, __LINE__, "Fatal Data Quality Problem");
      a->missing = 1;
      return a;
    }
  }

  if (a->sql_text == nullptr) {
    for (int j = 0; j < a->num_columns; ++j) {
      const char* name = a->column_names[j];
      if (name != nullptr && std::strchr(name, '(') != nullptr && !is_accepted_expression(name)) {
        adapter_fail("is_accepted_expression(column)", __FILE__, __LINE__,
                     "column '%s' of table '%s' is neither a column name nor an accepted "
                     "expression\n",
                     name, a->table_name);
      }
    }
    allocate_columns(a);
    Column_Info_List info;
    std::memset(&info, 0, sizeof info);
    const bool readable = table_columns(&info, a->db_type, a->requested_db_type, a->partition,
                                        a->input_dir, a->table_name);
    if (!readable) {
      // Reported as a data-quality finding: the check goes on without this table.
      column_info_list_free(&info);
      a->missing = 1;
      return a;
    }
    if (info.list.size == 0) {
      column_info_list_free(&info);
      base_log("INFO", "%s table doesn't exist.", a->table_name);
      base_assert(!a->fatal_if_missing, "FALSE", __FILE__, __LINE__, "Fatal Data Quality Problem");
      a->missing = 1;
      return a;
    }
    resolve_columns(a, &info);
    column_info_list_free(&info);
  } else {
    Column_Info_List info;
    std::memset(&info, 0, sizeof info);
    // The table a query reads is read all the same: one that cannot be opened is its data
    // path's fault, told as the table's, and the read goes on without it.
    if (!adapter_table_file_block(a->table_name, [&] {
          adapter_describe_sql(&info, a->requested_db_type, a->partition, a->input_dir,
                               a->sql_text);
        })) {
      column_info_list_free(&info);
      a->missing = 1;
      return a;
    }
    const auto* columns = static_cast<const Column_Info*>(info.list.data);
    a->num_columns = info.list.size;
    base_assert(a->num_columns <= 139, "this->num_columns <= 139", __FILE__, __LINE__, nullptr);
    allocate_columns(a);
    a->sql_described = 1;
    auto** names = alloc_array<const char*>(a->num_columns, "column_names");
    for (int j = 0; j < a->num_columns; ++j) {
      const Column_Info& c = columns[j];
      if (a->sk_filter_column != nullptr && strcasecmp(a->sk_filter_column, c.name) == 0) {
        a->sk_filter_found = 1;
      }
      if (a->sk_filter2_column != nullptr && strcasecmp(a->sk_filter2_column, c.name) == 0) {
        a->sk_filter2_found = 1;
      }
      const size_t n = std::strlen(c.name) + 1;
      auto* copy = static_cast<char*>(base_malloc(n, __FILE__, __LINE__, "column name"));
      std::memcpy(copy, c.name, n);
      names[j] = copy;
      type_of_column(&c, &a->column_types_cd[j], &a->column_widths[j]);
    }
    a->column_names = names;
    column_info_list_free(&info);
  }
  if (!adapter_table_file_block(a->table_name, [&] { layout_block(a); })) {
    a->missing = 1;
    return a;
  }
  input_adapter_threaded_init(a);
  return a;
}

int input_adapter_check_columns(const Input_Adapter_Params* params, Input_Column_Kind_Of kind_of,
                                char* problem, size_t size) {
  Bounded_Text text(problem, size);
  // A database read is answered by the database.
  if (params->db_type != QDX || params->table_name == nullptr) return INPUT_COLUMNS_AS_ASKED;
  const Read_Names_Block names(params);
  char* folder = nullptr;
  size_t folder_size = 0;
  if (params->input_subdir != nullptr) {
    const char* data_path = adapter_get_data_path();
    folder_size = std::strlen(data_path) + std::strlen(params->input_subdir) + 2;
    folder = static_cast<char*>(base_malloc(folder_size, __FILE__, __LINE__, "input_dir"));
    std::snprintf(folder, folder_size, "%s/%s", data_path, params->input_subdir);
  }
  Column_Info_List info;
  std::memset(&info, 0, sizeof info);
  // A missing folder is the read's to report.
  const bool there = folder == nullptr || base_file_exists(folder);
  const bool readable =
      !there || table_columns(&info, QDX, QDX, params->partition, folder, params->table_name);
  if (folder != nullptr) base_free(folder, folder_size, __FILE__, __LINE__);
  if (!readable) {
    column_info_list_free(&info);
    return INPUT_COLUMNS_UNREADABLE;
  }
  const auto* columns = static_cast<const Column_Info*>(info.list.data);
  const char* lacking[Read_Names::kMost];
  const char* text_for_number[Read_Names::kMost];
  const char* number_for_text[Read_Names::kMost];
  const char* filtering[Read_Names::kMost];
  int n_lacking = 0;
  int n_text = 0;
  int n_number = 0;
  int n_filtering = 0;
  // No table: the read finds it missing and says so.
  for (int j = 0; j < names->count() && info.list.size > 0; ++j) {
    const char* name = (*names)[j];
    char inner[128];
    const bool has_inner = inner_text(name, inner, sizeof inner);
    if (has_inner && std::strcmp(inner, "*") == 0) continue;
    const Column_Info* found = nullptr;
    for (int k = 0; k < info.list.size && found == nullptr; ++k) {
      if (strcasecmp(name, columns[k].name) == 0 ||
          (has_inner && strcasecmp(inner, columns[k].name) == 0)) {
        found = &columns[k];
      }
    }
    if (found == nullptr) {
      lacking[n_lacking++] = name;
      continue;
    }
    // Typed as the read would bind it.
    int32_t type = 0;
    int32_t width = 0;
    type_of_column(found, &type, &width);
    const bool is_text = type == IO_COLUMN_TYPE_CD_CHAR;
    const int32_t kind =
        kind_of != nullptr ? kind_of(params->table_name, name) : IO_COLUMN_KIND_ANY;
    if (kind == IO_COLUMN_KIND_NUMBER && is_text) {
      text_for_number[n_text++] = name;
    } else if (kind == IO_COLUMN_KIND_TEXT && !is_text) {
      number_for_text[n_number++] = name;
    } else if (kind == IO_COLUMN_KIND_NUMBER && names->filters(j) && base_is_identifier(name)) {
      // The name goes into a clause of its own: a plain name only.
      filtering[n_filtering++] = name;
    }
  }
  bool first = true;
  append_part(text, &first, "lacks the column ", "lacks the columns ", "", lacking, n_lacking);
  append_part(text, &first, "has text in column ", "has text in columns ",
              n_text == 1 ? ", where a number is read" : ", where numbers are read",
              text_for_number, n_text);
  append_part(text, &first, "has numbers in column ", "has numbers in columns ",
              ", where text is read", number_for_text, n_number);
  if (!first) {
    column_info_list_free(&info);
    return INPUT_COLUMNS_WRONG;
  }
  bool numbers = true;
  for (int j = 0; j < n_filtering && numbers; ++j) {
    numbers = filter_column_holds_numbers(params, filtering[j]);
  }
  column_info_list_free(&info);
  return numbers ? INPUT_COLUMNS_AS_ASKED : INPUT_COLUMNS_UNREADABLE;
}

void input_adapter_named_columns(const Input_Adapter_Params* params,
                                 void (*fn)(const char* name, void* argument), void* argument) {
  const Read_Names_Block names(params);
  for (int j = 0; j < names->count(); ++j) fn((*names)[j], argument);
}

char** input_adapter_build_in_clause(Input_Adapter* a, int* count) {
  *count = 0;
  if (!a->sk_filter_found || a->sk_filter_count <= 0) return nullptr;
  Sql_Text second;
  const bool has_second = a->sk_filter2_found && a->sk_filter2_count > 0;
  if (has_second) {
    second.appendf("%s in ( %d", a->sk_filter2_column, a->sk_filter2_values[0]);
    for (int i = 1; i < a->sk_filter2_count; ++i) second.appendf(",%d", a->sk_filter2_values[i]);
    second.append(" )");
  }
  // At most one piece per value.
  char** pieces = alloc_array<char*>(a->sk_filter_count, "pieces");
  int i = 0;
  while (i < a->sk_filter_count) {
    Sql_Text piece;
    const size_t start = has_second ? second.length() : 0;
    if (has_second) {
      piece.appendf("%s and %s in ( %d", second.c_str(), a->sk_filter_column,
                    a->sk_filter_values[i]);
    } else {
      piece.appendf("%s in ( %d", a->sk_filter_column, a->sk_filter_values[i]);
    }
    ++i;
    while (i < a->sk_filter_count && static_cast<double>(piece.length() - start) <= kPieceLimit) {
      piece.appendf(",%d", a->sk_filter_values[i]);
      ++i;
    }
    piece.append(" )");
    pieces[(*count)++] = piece.release_copy();
  }
  base_log("io", "prepared IN clause for table '%s' in partition %d with %d items\n", a->table_name,
           a->current_partition, a->sk_filter_count);
  return pieces;
}

void input_adapter_free_in_clause(char** pieces, int count) {
  if (pieces == nullptr) return;
  for (int i = 0; i < count; ++i)
    base_free(pieces[i], std::strlen(pieces[i]) + 1, __FILE__, __LINE__);
}

char* input_adapter_select_text(Input_Adapter* a, const char* piece) {
  Sql_Text sql;
  if (a->sql_text != nullptr) {
    sql.append(a->sql_text);
  } else {
    sql.appendf("SELECT %s", a->distinct ? "distinct " : "");
    for (int i = 0; i < a->num_columns; ++i) {
      const char* name = a->column_names[i];
      const bool expression = std::strchr(name, '(') != nullptr;
      if (i == 0) {
        sql.appendf(expression ? "%s" : "a.%s", name);
      } else {
        sql.appendf(expression ? ", %s" : ", a.%s", name);
      }
    }
    const int kind = a->hconn != nullptr ? a->hconn->db_type : a->db_type;
    if (kind == QDX) {
      sql.appendf(" FROM %s {options LOCKTABLE=SHRREAD} a", a->table_name);
    } else if (kind == RDBMS) {
      sql.appendf(" FROM %s.%s a", adapter_get_rdbms_schema(), a->table_name);
    } else {
      base_assert(0, "FALSE", __FILE__, __LINE__,
                  "Error: invalid connection type detected in input adapter\n");
    }
    if (a->where_clause != nullptr) sql.appendf(" %s", a->where_clause);
  }
  if (piece == nullptr) return sql.release_copy();

  // The piece narrows the whole condition: the condition goes in parentheses, so that an OR in
  // it cannot take the piece along, and the piece comes before an ordering.
  const std::string_view text(sql.c_str(), sql.length());
  const Select_Tail tail = select_tail(text);
  Sql_Text narrowed;
  if (tail.condition != std::string_view::npos) {
    narrowed.append(text.substr(0, tail.condition));
    narrowed.append(" (");
    narrowed.append(trimmed(text.substr(tail.condition, tail.order - tail.condition)));
    narrowed.append(") AND ");
  } else {
    narrowed.append(trimmed(text.substr(0, tail.order)));
    narrowed.append(" WHERE ");
  }
  narrowed.append(piece);
  if (tail.order < text.size()) {
    narrowed.append(" ");
    narrowed.append(text.substr(tail.order));
  }
  return narrowed.release_copy();
}

void input_adapter_execute_select(Input_Adapter* a, const char* piece) {
  char* text = input_adapter_select_text(a, piece);
  const size_t len = std::strlen(text);
  base_log("io", "executing SELECT sql statement for %s table '%s' in partition %d (%d columns)\n",
           a->hconn->db_type == QDX ? "QDX" : "RDBMS", a->table_name, a->current_partition,
           a->num_columns);
  if (len < static_cast<size_t>(kLoggedSqlLimit)) {
    base_log("io", "%s\n", text);
  } else {
    base_log("io", "%.1981s...\n", text);
  }
  const uint64_t bytes = sizeof(char16_t) * (len + 1);
  auto* wide = static_cast<char16_t*>(base_malloc(bytes, __FILE__, __LINE__, "sql16"));
  base_to_wide(text, wide);
  base_free(text, len + 1, __FILE__, __LINE__);
  ZRStatus zrs;
  if (a->bind_parameter == 1) {
    int64_t indicator = 4;
    zrs =
        ZRTSBindParameter(a->hstmt, 1, 1, ZRTS_C_INT, 4, 4, 0, &a->parameter_value, 4, &indicator);
    if (ZRTS_SUCCEEDED(zrs)) zrs = ZRTSPrepare(a->hstmt, wide, ZRTS_NTS);
    if (ZRTS_SUCCEEDED(zrs)) zrs = ZRTSExecute(a->hstmt);
  } else {
    zrs = ZRTSExecDirect(a->hstmt, wide, ZRTS_NTS);
  }
  base_free(wide, bytes, __FILE__, __LINE__);
  adapter_print_diagnostics(zrs, a->hstmt, ZRTS_HANDLE_STMT);
}

void input_adapter_bind_columns(Input_Adapter* a) {
  base_log("io", "populating column bindings for table %s\n", a->table_name);
  for (int i = 0; i < a->num_columns; ++i) {
    ZRTS_BIND_ARRAY_STRUCT& b = a->bindings[i];
    std::memset(&b, 0, sizeof b);
    b.column = i + 1;
    switch (a->column_types_cd[i]) {
      case IO_COLUMN_TYPE_CD_INT:
        b.value_type = ZRTS_ARRAY_INT64;
        break;
      case IO_COLUMN_TYPE_CD_CHAR:
        b.value_type = ZRTS_ARRAY_TEXT;
        break;
      default:
        b.value_type = ZRTS_ARRAY_DOUBLE;
        break;
    }
    b.flags = 13;
    b.value = a->block + a->column_offsets[i];
    b.value_size = a->column_widths[i];
    b.indicator = reinterpret_cast<int16_t*>(a->block + a->data_size + 2 * i);
    b.mode = 2;
  }
  ZRStatus zrs = ZRTSBindArray(a->hstmt, a->num_columns, a->bindings, a->column_returns, 0);
  adapter_print_diagnostics(zrs, a->hstmt, ZRTS_HANDLE_STMT);
  const struct {
    int32_t attribute;
    intptr_t value;
    int32_t kind;
  } attributes[] = {
      {ZRTS_ATTR_ROW_STRIDE, a->record_size, ZRTS_IS_LENGTH},
      {ZRTS_ATTR_ROW_ARRAY_SIZE, a->block_rows, ZRTS_IS_INTEGER},
      {ZRTS_ATTR_HOST_20018, 0, ZRTS_IS_INTEGER},
      {ZRTS_ATTR_HOST_20023, 0, ZRTS_IS_INTEGER},
      {ZRTS_ATTR_HOST_20301, 1, ZRTS_IS_INTEGER},
      {ZRTS_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<intptr_t>(&a->rows_fetched), ZRTS_IS_POINTER},
  };
  for (const auto& attr : attributes) {
    zrs = ZRTSSetStmtAttr(a->hstmt, attr.attribute, attr.value, attr.kind);
    adapter_print_diagnostics(zrs, a->hstmt, ZRTS_HANDLE_STMT);
  }
}

void input_adapter_free_statement(Input_Adapter* a) {
  if (a->hstmt != nullptr) {
    const ZRStatus zrs = ZRTSFreeStmt(a->hstmt);
    a->hstmt = nullptr;
    base_assert(ZRTS_SUCCEEDED(zrs), "ZRTS_SUCCEEDED(zrs)", __FILE__, __LINE__,
                "Error freeing statement handle\n");
  }
  if (a->hconn != nullptr) {
    ConnectionHandle* c = a->hconn;
    a->hconn = nullptr;
    adapter_release_connection(c);
  }
}

int input_adapter_open_partition(Input_Adapter* a, int partition, const char* folder) {
  a->hconn = folder != nullptr
                 ? adapter_get_output_connection(folder, CONNECTION_MODE_SHRREAD)
                 : adapter_get_connection(a->db_type, partition, CONNECTION_MODE_SHRREAD);
  // A query text reads the table it names too, so it is run only where that table exists.
  // Something under its name that is no file is a table file that cannot be read, told once
  // the connection is back in the pool.
  const bool check_file = a->sql_text == nullptr || a->table_name != nullptr;
  char file[kTableFileText];
  const char* what = nullptr;
  const int32_t found =
      a->hconn->db_type == QDX && check_file
          ? adapter_look_up_table(a->hconn->path, a->table_name, file, sizeof file, &what)
          : ADAPTER_TABLE_FILE;
  if (found != ADAPTER_TABLE_FILE) {
    ConnectionHandle* c = a->hconn;
    a->hconn = nullptr;
    adapter_release_connection(c);
    if (found == ADAPTER_NOT_A_TABLE_FILE) adapter_raise_not_a_table_file(file, what);
    return 0;
  }
  const ZRStatus zrs = ZRTSAllocStmt(a->hconn->handle, &a->hstmt, 0);
  if (!ZRTS_SUCCEEDED(zrs)) {
    ConnectionHandle* c = a->hconn;
    a->hconn = nullptr;
    a->hstmt = nullptr;
    // The reason is read while the connection is still this reader's: back in the pool,
    // another thread may take it and use it at once.
    base_log("INFO", "ZRStatus = 0x%x\n", static_cast<unsigned>(zrs));
    adapter_print_connection_diag_recs(c->handle);
    adapter_release_connection(c);
    base_assert(0, "ZRTS_SUCCEEDED(zrs)", __FILE__, __LINE__, nullptr);
  }
  return 1;
}

int input_adapter_read_partition(Input_Adapter* a, int partition, const char* folder) {
  a->current_partition = partition;
  a->total_rows = 0;
  int piece_count = 0;
  char** pieces = input_adapter_build_in_clause(a, &piece_count);
  // Freed however the read ends: opening a partition raises when the table's name there is
  // no file.
  struct Pieces_Owner {
    char**& pieces;
    const int& count;
    const Input_Adapter* a;
    ~Pieces_Owner() {
      input_adapter_free_in_clause(pieces, count);
      free_array(pieces, a->sk_filter_count);
    }
  } owner{pieces, piece_count, a};
  const int runs = piece_count > 0 ? piece_count : 1;
  bool failed = false;
  bool no_memory = false;
  Base_Thread_Local* ctx = base_get_thread_local();
  Command* cmd = ctx != nullptr ? ctx->command : nullptr;
  for (int k = 0; k < runs && !failed; ++k) {
    const char* piece = piece_count > 0 ? pieces[k] : nullptr;
    a->partition_rows = 0;
    a->callback_seconds = 0;
    if (!input_adapter_open_partition(a, partition, folder)) return 0;
    Timer_Stamp start, end;
    timer_read(&start);
    const int timed = base_debug_flag_enabled("io");
    {
      Guarded_Block block;
      const bool ok = block.run_quiet([&] {
        allocate_block(a);
        a->current_buffer = a->block;
        input_adapter_bind_columns(a);
        input_adapter_execute_select(a, piece);
        if (a->num_buffers > 0) {
          input_adapter_run_threads(a);
          return;
        }
        for (;;) {
          a->rows_fetched = 0;
          const ZRStatus zrs = ZRTSFetch(a->hstmt);
          if (zrs == ZRTS_NO_DATA) break;
          if (!ZRTS_SUCCEEDED(zrs)) {
            char file[kTableFileText];
            table_file(a, file, sizeof file);
            adapter_check_table_status(zrs, a->hstmt, ZRTS_HANDLE_STMT, file);
          }
          const int rows = a->rows_fetched;
          for (int r = 0; r < rows; ++r) {
            a->total_rows += 1;
            a->partition_rows += 1;
            a->current_row = r;
            if (a->row_callback != nullptr) input_adapter_call_row_callback(a, cmd, timed);
          }
        }
      });
      // Memory that ran out while rows were taken in (said already) is no fault of the table.
      if (!ok && block.frame().code == ZR_EXC_OUT_OF_MEMORY) no_memory = true;
      if (!ok && !no_memory) {
        // A table file that cannot be read is told once, by the reader's caller.
        if (!adapter_table_error_pending()) {
          base_print("Error reading table\n");
          base_print("%s\n", block.frame().exception_text);
        }
      }
      failed = !ok;
    }
    timer_read(&end);
    const double seconds = timer_elapsed_seconds(&start, &end);
    input_adapter_free_statement(a);
    const double mb = static_cast<double>(a->data_size) * a->partition_rows / 1048576.0;
    base_log("io",
             "Rows fetched from table '%s' in partition %d: %d (total rows fetched %d) (~%.1f "
             "MB/s).  Elapse time (includes callback processing time %f): %f\n",
             a->table_name, partition, a->partition_rows, a->total_rows,
             seconds > 0 ? mb / seconds : 0.0, a->callback_seconds, seconds);
    a->total_mb += mb;
    a->total_seconds += seconds;
  }
  if (failed && adapter_table_error_pending()) adapter_raise_table_error();
  // It goes on as it came, for the owner of the work that reads to take.
  if (no_memory) base_raise(ZR_EXC_OUT_OF_MEMORY, "Out of memory during malloc");
  base_assert(!failed, "!error", __FILE__, __LINE__, "Error when reading from input table\n");
  return 1;
}

int input_adapter_read(Input_Adapter* a) {
  if (a->missing == 1) return 0;
  int64_t rows = 0;
  int count = 0;
  // A table file that cannot be read ends the read; it was reported (a fault of its data
  // path, or in data-quality mode a finding), and the load goes on as without the table.
  if (!adapter_table_file_block(a->table_name, [&] { count = read_folders(a, &rows); })) {
    a->missing = 1;
    return 0;
  }
  // Counted over the whole read: a piece of the key filter or a partition without rows is no
  // failure while another has them. The caller fails the instances that needed the rows.
  if (count > 0 && a->required == 1 && rows == 0) {
    base_log("io", "No rows in required table %s\n", a->table_name);
  }
  return count;
}

void input_adapter_destroy(Input_Adapter* a) {
  base_assert(a != nullptr, "this != NULL", __FILE__, __LINE__, nullptr);
  if (a->input_dir != nullptr) {
    base_free(a->input_dir, std::strlen(a->input_dir) + 1, __FILE__, __LINE__);
  }
  const int n = a->num_columns;
  if (a->sql_described && a->column_names != nullptr) {
    for (int j = 0; j < n; ++j) {
      base_free(const_cast<char*>(a->column_names[j]), std::strlen(a->column_names[j]) + 1,
                __FILE__, __LINE__);
    }
    free_array(a->column_names, n);
  }
  free_array(a->bindings, n);
  free_array(a->column_returns, n);
  free_array(a->column_types_cd, n);
  free_array(a->column_offsets, n);
  free_array(a->column_widths, n);
  input_adapter_threaded_free(a);
  if (a->block != nullptr) base_free(a->block, block_bytes(a), __FILE__, __LINE__);
  base_free(a, sizeof(Input_Adapter), __FILE__, __LINE__);
}

}  // extern "C"
