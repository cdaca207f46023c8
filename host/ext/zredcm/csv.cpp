// CSV to and from table files, for `zr import` and `zr export`.
#include "csv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <unordered_set>

#include "calendar.h"
#include "file_replace.h"
#include "sql_text.h"
#include "table_store.h"
#include "text_util.h"

namespace zr::zredcm {
namespace {

// How much of a CSV file one transaction of an import takes, and how much CSV export gathers
// before handing it on: memory holds this much and one row, whatever the number of rows.
constexpr uint64_t kTransactionBytes = 4 << 20;
constexpr size_t kBlockBytes = 64 << 10;
// The most columns SQLite puts in a table (its SQLITE_MAX_COLUMN): a header of more is refused
// before its names are looked at.
constexpr size_t kMaxColumns = 2000;

// The test build: BELU_FAIL_CSV_MEMORY=N makes memory run out (std::bad_alloc) at the N-th row
// that import reads or export writes, as a limit of address space would, which the address
// sanitizer's shadow memory does not fit under.
void memory_point([[maybe_unused]] int64_t row) {
#ifdef BELU_FAULT_INJECTION
  static const int64_t fail_at = [] {
    const char* text = std::getenv("BELU_FAIL_CSV_MEMORY");
    return text != nullptr ? std::atoll(text) : 0LL;
  }();
  if (fail_at > 0 && row == fail_at) throw std::bad_alloc();
#endif
}

// The rows of a CSV file, read a block at a time: memory holds one row, never the file, so a
// pipe or a FIFO is read as well as a file. Fields are quoted in the standard way; a BOM at
// the start is skipped; a blank line is no row, wherever it stands (one rule for files of one
// or more columns).
class Csv_Reader {
 public:
  Csv_Reader() = default;
  ~Csv_Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Csv_Reader(const Csv_Reader&) = delete;
  Csv_Reader& operator=(const Csv_Reader&) = delete;

  bool open(const std::string& path, std::string* error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = "cannot read '" + path + "': " + std::strerror(errno);
      return false;
    }
    buffer_.reset(new char[kBlockBytes]);
    if (peek(0) == 0xEF && peek(1) == 0xBB && peek(2) == 0xBF) pos_ += 3;
    return read_ok(error);
  }

  // The next row into fields[0 .. min(*count, keep)) (their memory is kept from row to row) and
  // the line it starts on; false at the end of the file, and false with *error set on a fault.
  // Fields past the first `keep` are counted, not kept: a line of more fields than its table
  // takes costs no memory by them, only the time to read it.
  bool next(std::vector<std::string>* fields, size_t keep, size_t* count, size_t* line,
            std::string* error) {
    error->clear();
    for (;;) {
      const int c = peek(0);
      if (c < 0) {
        read_ok(error);
        return false;
      }
      const int d = c == '\r' ? peek(1) : 0;
      if (c != '\n' && !(c == '\r' && (d == '\n' || d < 0))) break;
      pos_ += c == '\r' && d == '\n' ? 2 : 1;
      ++line_;
    }
    *line = line_;
    *count = 0;
    for (;;) {
      std::string* field = nullptr;
      if (*count < keep) {
        if (*count == fields->size()) fields->emplace_back();
        field = &(*fields)[*count];
        field->clear();
      }
      ++*count;
      if (!(peek(0) == '"' ? quoted_field(field, error) : plain_field(field, error))) {
        return false;
      }
      if (peek(0) == ',') {
        ++pos_;
        continue;
      }
      break;
    }
    if (peek(0) == '\r') ++pos_;
    if (peek(0) == '\n') {
      ++pos_;
      ++line_;
    }
    return read_ok(error);
  }

  // Bytes of the file taken so far.
  uint64_t position() const { return offset_ + pos_; }

 private:
  // The byte `ahead` places on (at most 2), or -1 past the end of the file (or a read fault).
  int peek(size_t ahead) {
    if (pos_ + ahead < end_) return static_cast<unsigned char>(buffer_[pos_ + ahead]);
    return fill(ahead) ? static_cast<unsigned char>(buffer_[pos_ + ahead]) : -1;
  }

  // Reads on until the byte `ahead` places on is in the buffer; false at the end of the file.
  bool fill(size_t ahead) {
    if (pos_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
      offset_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    while (!at_end_ && end_ <= ahead) {
      const ssize_t n = ::read(fd_, buffer_.get() + end_, kBlockBytes - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) read_errno_ = errno;
        at_end_ = true;
        break;
      }
      end_ += static_cast<size_t>(n);
    }
    return end_ > ahead;
  }

  bool read_ok(std::string* error) const {
    if (read_errno_ == 0) return true;
    *error = "cannot read '" + path_ + "': " + std::strerror(read_errno_);
    return false;
  }

  // A field into *field, or past it when field is null.
  bool quoted_field(std::string* field, std::string* error) {
    const size_t start_line = line_;
    ++pos_;
    for (;;) {
      const int c = peek(0);
      if (c < 0) {
        if (read_ok(error)) {
          *error = path_ + ":" + std::to_string(start_line) + ": a quoted field is not closed";
        }
        return false;
      }
      if (c == '"') {
        if (peek(1) == '"') {
          if (field != nullptr) *field += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      if (c == '\n') ++line_;
      if (field != nullptr) *field += static_cast<char>(c);
      ++pos_;
    }
    const int c = peek(0);
    if (c >= 0 && c != ',' && c != '\r' && c != '\n') {
      *error = path_ + ":" + std::to_string(line_) + ": text after the closing quote of a field";
      return false;
    }
    return true;
  }

  bool plain_field(std::string* field, std::string* error) {
    while (pos_ < end_ || fill(0)) {
      const char* begin = buffer_.get() + pos_;
      const char* end = buffer_.get() + end_;
      const char* p = begin;
      while (p < end && *p != ',' && *p != '\r' && *p != '\n' && *p != '"') ++p;
      if (field != nullptr) field->append(begin, static_cast<size_t>(p - begin));
      pos_ += static_cast<size_t>(p - begin);
      if (p == end) continue;
      if (*p == '"') {
        *error = path_ + ":" + std::to_string(line_) + ": a quote inside an unquoted field";
        return false;
      }
      break;
    }
    return true;
  }

  std::string path_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0, end_ = 0;  // the bytes of the buffer not yet taken
  uint64_t offset_ = 0;       // where the buffer starts in the file
  bool at_end_ = false;
  int read_errno_ = 0;
  size_t line_ = 1;
};

// Whether a decimal number's text (of the form parse_number takes) that no double holds is
// beyond the largest one, rather than too close to 0: the power of ten of its first non-zero
// digit is above 0.
bool beyond_largest(std::string_view text) {
  size_t i = text.find_first_of("eE");
  int64_t power = 0;
  if (i != std::string_view::npos) {
    size_t k = i + 1;
    const bool negative = k < text.size() && text[k] == '-';
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    for (; k < text.size(); ++k) power = std::min<int64_t>(power * 10 + (text[k] - '0'), 1000000);
    if (negative) power = -power;
  } else {
    i = text.size();
  }
  const std::string_view mantissa = text.substr(0, i);
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  return first < point ? power + static_cast<int64_t>(point - first) - 1 > 0
                       : power - static_cast<int64_t>(first - point) > 0;
}

// A decimal number: [+-]digits[.digits][e[+-]digits] (or .digits), or [+-]inf in any case of
// its letters, the form export writes of an infinite value (a table can hold one; a NaN it
// holds as a missing value) and other tools write as Inf or INF. Otherwise nullopt, with the
// reason in *problem: not a number, or a number no double holds.
std::optional<double> parse_number(std::string_view text, std::string* problem) {
  *problem = "is not a number";
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t body = i;
  if (lower(std::string(text.substr(body))) == "inf") {
    return text[0] == '-' ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
  }
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + body, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    *problem = beyond_largest(text.substr(body))
                   ? "is a number beyond the largest a table holds (1.7976931348623157e+308)"
                   : "is a number too close to 0 for a table to hold (the smallest is "
                     "4.9406564584124654e-324)";
    return std::nullopt;
  }
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return text[0] == '-' ? -value : value;
}

bool parse_header_column(const std::string& field, ColumnDef* column, std::string* problem) {
  const size_t colon = field.rfind(':');
  column->name = field.substr(0, colon);
  if (!is_identifier(column->name)) {
    *problem = shown_value(column->name) + " is not a column name";
    return false;
  }
  if (colon == std::string::npos) {
    // Guessing a type from the values would turn a code such as "007" into the number 7.
    *problem = "column '" + column->name + "' has no type: write " + column->name + ":double, " +
               column->name + ":char(n), " + column->name + ":date or " + column->name +
               ":datetime";
    return false;
  }
  const std::string type = lower(field.substr(colon + 1));
  if (type == "double") {
    column->type = ColumnType::Double;
  } else if (type == "date") {
    column->type = ColumnType::Date;
  } else if (type == "datetime") {
    column->type = ColumnType::Datetime;
  } else if (type.size() > 6 && type.compare(0, 5, "char(") == 0 && type.back() == ')') {
    const std::string digits = type.substr(5, type.size() - 6);
    int width = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
    if (ec != std::errc() || end != digits.data() + digits.size() || width < 1 || width > 32767) {
      *problem = shown_value(type) + " needs a width from 1 to 32767";
      return false;
    }
    column->type = ColumnType::Char;
    column->width = width;
  } else {
    *problem = "type " + shown_value(type) + " is not double, char(n), date or datetime";
    return false;
  }
  return true;
}

std::string number_text(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string table_of(const std::string& table_file, std::string* error) {
  const std::filesystem::path path(table_file);
  const std::string name = path.filename().string();
  const std::string extension = kTableExtension;
  if (name.size() <= extension.size() ||
      lower(name.substr(name.size() - extension.size())) != extension) {
    *error = "table file '" + table_file + "' must be named <table>" + extension;
    return std::string();
  }
  std::string table = name.substr(0, name.size() - extension.size());
  if (!is_identifier(table)) {
    *error = "table file '" + table_file + "': '" + table + "' is not a table name";
    return std::string();
  }
  return table;
}

// A regular file that starts as every SQLite database does. What is not a regular file is not
// read: a read of a FIFO waits for a writer.
bool is_sqlite_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char head[16] = {};
  const bool sqlite =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
      std::string_view(head, sizeof head) == std::string_view("SQLite format 3\0", 16);
  ::close(fd);
  return sqlite;
}

// The descriptor of this process a name leads to (/dev/stdout, /dev/fd/3, /proc/self/fd/1, or a
// link to one of them), else -1. Only links are read; nothing is opened.
int own_descriptor(const std::string& target) {
  namespace fs = std::filesystem;
  const fs::path mine = fs::path("/proc") / std::to_string(::getpid()) / "fd";
  fs::path path(target);
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    const fs::path folder = fs::canonical(path.has_parent_path() ? path.parent_path() : ".", ec);
    const std::string name = path.filename().string();
    int fd = -1;
    if (!ec && folder == mine && !name.empty()) {
      auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
      if (parsed == std::errc() && end == name.data() + name.size() && fd >= 0) return fd;
    }
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return -1;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) return -1;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return -1;
}

// Whether a character device is a terminal, known without opening it (opening a device can act
// on it): a pseudo-terminal (majors 136 to 143, the /dev/pts devices), or a device of the
// kernel's tty class (consoles, serial lines, /dev/tty) other than /dev/ptmx (5:2), whose
// every open makes a new pseudo-terminal that no one reads.
bool is_terminal_device(dev_t device) {
  const unsigned int number = major(device);
  if (number >= 136 && number <= 143) return true;
  if (number == 5 && minor(device) == 2) return false;
  std::error_code ec;
  const std::string link = "/sys/dev/char/" + std::to_string(number) + ":" +
                           std::to_string(minor(device)) + "/subsystem";
  const std::filesystem::path subsystem = std::filesystem::read_symlink(link, ec);
  return !ec && subsystem.filename() == "tty";
}

// A pipe, a FIFO, a terminal or a descriptor of this process, written into as the CSV comes.
// Opened at the first bytes, so that an export that fails before it writes anything never
// opens it (a FIFO's open waits for a reader); checked then to be what was looked at.
class Stream_Target {
 public:
  // own: a descriptor of this process the name leads to, else -1 and seen is what stat found.
  Stream_Target(std::string shown, int own, const struct stat& seen)
      : shown_(std::move(shown)), fd_(own), own_(own >= 0), seen_(seen) {}
  ~Stream_Target() {
    if (!own_ && fd_ >= 0) ::close(fd_);
  }
  Stream_Target(const Stream_Target&) = delete;
  Stream_Target& operator=(const Stream_Target&) = delete;

  bool write(std::string_view bytes, std::string* error) {
    if (!open(error)) return false;
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor another program left non-blocking: wait until it takes more.
        struct pollfd ready {
          fd_, POLLOUT, 0
        };
        ::poll(&ready, 1, -1);
        continue;
      }
      // A reader that is gone ends the program by SIGPIPE, as it ends any program writing into
      // a pipe; started with SIGPIPE ignored, it is this error.
      return fail("cannot write to", errno, error);
    }
    return true;
  }

  bool finish(std::string* error) {
    if (!open(error)) return false;
    if (own_) return true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail("cannot write to", errno, error);
    return true;
  }

 private:
  bool open(std::string* error) {
    if (fd_ >= 0) return true;
    // A FIFO's open waits for a reader, as every writer's does; a terminal's does not wait
    // for a line.
    const bool fifo = S_ISFIFO(seen_.st_mode);
    do {
      fd_ = ::open(shown_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return fail("cannot open", errno, error);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_dev != seen_.st_dev || st.st_ino != seen_.st_ino ||
        (st.st_mode & S_IFMT) != (seen_.st_mode & S_IFMT) || (!fifo && !::isatty(fd_))) {
      *error = "'" + shown_ +
               "' was replaced by another file as the export began; nothing is written into it";
      return false;
    }
    if (!fifo) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
  }

  bool fail(const char* doing, int code, std::string* error) const {
    *error = std::string(doing) + " '" + shown_ + "': " + std::strerror(code);
    return false;
  }

  std::string shown_;
  int fd_;
  bool own_;
  struct stat seen_;
};

bool import_rows(const std::string& csv_path, const std::string& table_file, std::string* error,
                 Import_Result* result) {
  const std::string table = table_of(table_file, error);
  if (table.empty()) return false;
  Csv_Reader reader;
  std::vector<std::string> fields;
  size_t count = 0, line = 0;
  if (!reader.open(csv_path, error)) return false;
  if (!reader.next(&fields, kMaxColumns, &count, &line, error)) {
    if (error->empty()) *error = csv_path + ": no header line";
    return false;
  }
  if (count > kMaxColumns) {
    *error = csv_path + ":" + std::to_string(line) + ": the header has " + std::to_string(count) +
             " columns, and a table holds at most " + std::to_string(kMaxColumns);
    return false;
  }
  const auto where = [&](size_t at, const ColumnDef& c) {
    return csv_path + ":" + std::to_string(at) + ": column '" + c.name + "': ";
  };

  std::vector<ColumnDef> columns;
  std::unordered_set<std::string> names;
  for (size_t f = 0; f < count; ++f) {
    ColumnDef column;
    std::string problem;
    if (!parse_header_column(fields[f], &column, &problem)) {
      *error = csv_path + ":" + std::to_string(line) + ": " + problem;
      return false;
    }
    if (!names.insert(lower(column.name)).second) {
      *error = csv_path + ":" + std::to_string(line) + ": column '" + column.name + "' is repeated";
      return false;
    }
    columns.push_back(column);
  }

  // The table is written under a temporary name and put in place whole at the end; the rows
  // go into it in transactions of a bounded part of the file each.
  PendingTable pending;
  const std::string folder = std::filesystem::path(table_file).parent_path().string();
  if (!pending.create(folder.empty() ? "." : folder, table, columns, error)) return false;
  sqlite3* db = pending.db().get();
  std::string sql = "INSERT INTO " + quote_identifier(table) + " VALUES (";
  for (size_t c = 0; c < columns.size(); ++c) sql += c ? ", ?" : "?";
  sql += ")";
  sqlite3_stmt* prepared = nullptr;
  const int prepare_rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr);
  const Sqlite_Statement insert(prepared);
  const auto write_failed = [&] {
    *error = pending.db().error_text("cannot write the table");
    return false;
  };
  if (prepare_rc != SQLITE_OK || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return write_failed();
  }
  int64_t rows = 0;
  uint64_t committed_at = reader.position();
  while (reader.next(&fields, columns.size(), &count, &line, error)) {
    memory_point(++rows);
    if (count != columns.size()) {
      *error = csv_path + ":" + std::to_string(line) + ": " + std::to_string(count) +
               " fields where the header has " + std::to_string(columns.size());
      return false;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string& v = fields[c];
      const ColumnDef& column = columns[c];
      const int p = static_cast<int>(c) + 1;
      if (v.find('\0') != std::string::npos) {
        *error = where(line, column) + shown_value(v) + " holds a NUL byte";
        return false;
      }
      if (v.empty()) {
        sqlite3_bind_null(insert.get(), p);
        continue;
      }
      if (column.type == ColumnType::Char) {
        if (v.size() > static_cast<size_t>(column.width)) {
          *error = where(line, column) + shown_value(v) + " is wider than char(" +
                   std::to_string(column.width) + ")";
          return false;
        }
        sqlite3_bind_text(insert.get(), p, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        continue;
      }
      if (missing_code_of_text(v) > 0) {
        sqlite3_bind_text(insert.get(), p, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        continue;
      }
      std::optional<double> value;
      std::string problem;
      if (column.type == ColumnType::Double) {
        value = parse_number(v, &problem);
      } else if (column.type == ColumnType::Date) {
        value = parse_date(v);
        problem = "is not a date (YYYY-MM-DD)";
      } else {
        value = parse_datetime(v);
        problem = "is not a datetime (YYYY-MM-DD HH:MM:SS)";
      }
      if (!value) {
        *error = where(line, column) + shown_value(v) + " " + problem;
        return false;
      }
      sqlite3_bind_double(insert.get(), p, *value);
    }
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return write_failed();
    sqlite3_reset(insert.get());
    if (reader.position() - committed_at >= kTransactionBytes) {
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK ||
          sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return write_failed();
      }
      committed_at = reader.position();
    }
  }
  if (!error->empty()) return false;
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return write_failed();
  if (!pending.put_in_place(error)) return false;
  if (result != nullptr) {
    result->rows = rows;
    result->columns = columns.size();
  }
  return true;
}

// The header of the CSV of a table's columns, with its line break.
std::string header_line(const std::vector<TableColumn>& columns) {
  std::string header;
  for (size_t c = 0; c < columns.size(); ++c) {
    const TableColumn& column = columns[c];
    std::string type = column.name + ":";
    switch (column.type) {
      case ColumnType::Double:
        type += "double";
        break;
      case ColumnType::Char:
        type += "char(" + std::to_string(column.width) + ")";
        break;
      case ColumnType::Date:
        type += "date";
        break;
      case ColumnType::Datetime:
        type += "datetime";
        break;
    }
    // A file made by another tool may name a column with a comma, a quote or a line break.
    header += (c ? "," : "") + csv_field(type);
  }
  return header + "\n";
}

bool export_rows(const std::string& table_file, const Csv_Sink& sink, std::string* error) {
  const std::string table = table_of(table_file, error);
  if (table.empty()) return false;
  // Looked at before anything opens it, and told as the system tells it: a folder, a FIFO or a
  // folder that may not be searched is no missing table.
  struct stat st {};
  if (::stat(table_file.c_str(), &st) != 0) {
    struct stat link {};
    if (errno != ENOENT) {
      *error = "cannot look at table file '" + table_file + "': " + std::strerror(errno);
    } else if (::lstat(table_file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      *error = "table file '" + table_file + "' is a symbolic link that leads nowhere";
    } else {
      *error = "table file '" + table_file + "' does not exist";
    }
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "table file '" + table_file + "' is " + kind_of_file(st.st_mode) +
             ", not a table file";
    return false;
  }
  Database db;
  std::string actual;
  std::vector<TableColumn> columns;
  int code = 0;
  if (!db.open(table_file, false, error) ||
      !read_table(db, table, &actual, &columns, error, &code)) {
    return false;
  }
  const auto read_failed = [&] {
    *error = db.error_text("cannot read the table");
    return false;
  };
  // Both passes over the rows see the same rows.
  if (sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return read_failed();
  }
  std::string sql;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].type != ColumnType::Char) continue;
    sql += (sql.empty() ? "SELECT " : ", ") + std::string("max(length(CAST(") +
           quote_identifier(columns[c].name) + " AS BLOB)))";
  }
  // The header goes first and its widths must hold every value written, a declared width too
  // (another tool may have stored a longer text), so that import takes back what export
  // writes: a first pass over the rows finds each text column's longest value, in bytes as
  // it is written. A text column declared without a width is as wide as that value.
  if (!sql.empty()) {
    sql += " FROM " + quote_identifier(actual);
    sqlite3_stmt* prepared = nullptr;
    const int prepare_rc = sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr);
    const Sqlite_Statement widths(prepared);
    if (prepare_rc != SQLITE_OK || sqlite3_step(widths.get()) != SQLITE_ROW) return read_failed();
    int i = 0;
    for (TableColumn& column : columns) {
      if (column.type != ColumnType::Char) continue;
      const int64_t longest = sqlite3_column_int64(widths.get(), i++);
      const int64_t least = column.width_declared ? column.width : 1;
      column.width = static_cast<int>(std::min<int64_t>(std::max(least, longest), INT32_MAX));
    }
  }

  sql = "SELECT ";
  for (size_t c = 0; c < columns.size(); ++c) {
    sql += (c ? ", " : "") + quote_identifier(columns[c].name);
  }
  sql += " FROM " + quote_identifier(actual);
  sqlite3_stmt* prepared = nullptr;
  const int prepare_rc = sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr);
  const Sqlite_Statement select(prepared);
  if (prepare_rc != SQLITE_OK) return read_failed();
  std::string out = header_line(columns);
  int rc;
  int64_t row = 0;
  const auto refuse = [&](const TableColumn& column, std::string_view value,
                          const std::string& problem) {
    *error = "table file '" + table_file + "', row " + std::to_string(row) + ", column '" +
             column.name + "': " + shown_value(value) + " " + problem;
    return false;
  };
  while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
    memory_point(++row);
    const size_t line_start = out.size();
    for (size_t c = 0; c < columns.size(); ++c) {
      const TableColumn& column = columns[c];
      const int i = static_cast<int>(c);
      if (c) out += ',';
      const int type = sqlite3_column_type(select.get(), i);
      if (type == SQLITE_NULL) continue;
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), i));
      const std::string_view value(text ? text : "",
                                   static_cast<size_t>(sqlite3_column_bytes(select.get(), i)));
      if (column.type == ColumnType::Char) {
        // Import refuses a text holding a NUL byte (what reads it as a C string would cut it
        // there), so export does not write one.
        if (value.find('\0') != std::string_view::npos) {
          return refuse(column, value, "holds a NUL byte, which zr import does not take");
        }
        out += csv_field(value);
        continue;
      }
      if (type == SQLITE_TEXT && missing_code_of_text(value) > 0) {
        out += value;
        continue;
      }
      std::optional<std::string> formatted;
      if (type == SQLITE_INTEGER && column.type == ColumnType::Double) {
        // An integer stored by another tool is written as it is: beyond 2^53 a double would
        // round it.
        formatted = std::to_string(sqlite3_column_int64(select.get(), i));
      } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        const double number = sqlite3_column_double(select.get(), i);
        formatted = column.type == ColumnType::Double ? std::optional(number_text(number))
                    : column.type == ColumnType::Date ? format_date(number)
                                                      : format_datetime(number);
      }
      if (!formatted) {
        return refuse(column, value,
                      std::string("has no ") +
                          (column.type == ColumnType::Double ? "number" : "date or datetime") +
                          " form");
      }
      out += *formatted;
    }
    // A blank line is no row: an empty one-column row is written as an empty quoted field.
    if (out.size() == line_start) out += "\"\"";
    out += "\n";
    if (out.size() >= kBlockBytes) {
      if (!sink(out, error)) return false;
      out.clear();
    }
  }
  if (rc != SQLITE_DONE) return read_failed();
  return sink(out, error);
}

}  // namespace

bool import_csv(const std::string& csv_path, const std::string& table_file, std::string* error,
                Import_Result* result) {
  if (import_rows(csv_path, table_file, error, result)) return true;
  // A name or value that is not UTF-8 is shown by its bytes.
  *error = escape_non_utf8(*error);
  return false;
}

bool export_csv(const std::string& table_file, const Csv_Sink& sink, std::string* error) {
  if (export_rows(table_file, sink, error)) return true;
  *error = escape_non_utf8(*error);
  return false;
}

bool export_csv(const std::string& table_file, std::string* csv, std::string* error) {
  std::string out;
  const Csv_Sink append = [&out](std::string_view bytes, std::string*) {
    out += bytes;
    return true;
  };
  if (!export_csv(table_file, append, error)) return false;
  *csv = std::move(out);
  return true;
}

namespace {

bool export_into(const std::string& table_file, const std::string& csv_path, std::string* error) {
  namespace fs = std::filesystem;
  // Writing CSV over a table file would destroy the table.
  std::error_code ec;
  if (fs::equivalent(table_file, csv_path, ec)) {
    *error = "'" + csv_path + "' is the table file being exported; give a CSV file to write";
    return false;
  }
  // Looked at by lstat and stat only: nothing under the name is opened or read before it is
  // known to be a regular file or a stream.
  const int own = own_descriptor(csv_path);
  struct stat seen {};
  const bool exists = ::stat(csv_path.c_str(), &seen) == 0;
  const bool stream =
      own >= 0 || (exists && (S_ISFIFO(seen.st_mode) ||
                              (S_ISCHR(seen.st_mode) && is_terminal_device(seen.st_rdev))));
  if (stream) {
    // A descriptor named must be open now, or a file the export opens could take its number.
    if (own >= 0 && ::fcntl(own, F_GETFL) < 0) {
      *error = "cannot write to '" + csv_path + "': " + std::strerror(errno);
      return false;
    }
    Stream_Target target(csv_path, own, seen);
    return export_csv(
               table_file,
               [&](std::string_view bytes, std::string* e) { return target.write(bytes, e); },
               error) &&
           target.finish(error);
  }
  if (const std::string kind = not_a_regular_file(csv_path); !kind.empty()) {
    *error = "'" + csv_path + "' is " + kind +
             ": zr export writes a regular file, or into a pipe, a FIFO or a terminal; give "
             "another name";
    return false;
  }
  const std::string name = fs::path(csv_path).filename().string();
  if (lower(name).ends_with(kTableExtension) || is_sqlite_file(csv_path)) {
    *error = "'" + csv_path + "' is a table file; give a CSV file to write";
    return false;
  }
  // Made at the first bytes, so that an export that fails before it writes leaves no trace.
  Replacement_File file;
  const Csv_Sink sink = [&](std::string_view bytes, std::string* e) {
    return (file.active() || file.create(csv_path, "file", e)) &&
           file.write(bytes.data(), bytes.size(), e);
  };
  return export_csv(table_file, sink, error) &&
         (file.active() || file.create(csv_path, "file", error)) && file.publish(error);
}

}  // namespace

bool export_csv_to_file(const std::string& table_file, const std::string& csv_path,
                        std::string* error) {
  if (export_into(table_file, csv_path, error)) return true;
  // A name that is not UTF-8 is shown by its bytes.
  *error = escape_non_utf8(*error);
  return false;
}

namespace {

int import_command(const std::string& csv, const std::string& table_file, std::ostream& out,
                   std::ostream& err) {
  remove_temporary_files_on_interrupt();
  // Once the new table is in place the import has succeeded: a stop that comes after that
  // waits until it is said.
  const Ending_Signals_Held_Once_Done once_done;
  std::string error;
  // What is not a regular file under the table's name is refused before the CSV is read.
  if (!may_replace(table_file, table_file, "table file", &error)) {
    err << "zr import: " << escape_non_utf8(error) << "\n";
    return 1;
  }
  // The line of success is made ready before the table goes in place: nothing allocates after
  // that, so memory cannot run out between the new table and the words that say so.
  const std::string shown = escape_non_utf8(table_file);
  Import_Result result;
  if (!import_csv(csv, table_file, &error, &result)) {
    err << "zr import: " << error << "\n";
    return 1;
  }
  out << "zr import: wrote " << result.rows << (result.rows == 1 ? " row" : " rows") << " and "
      << result.columns << (result.columns == 1 ? " column" : " columns") << " to table file '"
      << shown << "'\n";
  return 0;
}

int export_command(const std::string& table_file, const std::string* csv, std::ostream& out,
                   std::ostream& err) {
  remove_temporary_files_on_interrupt();
  // Once the CSV file is in place the export has succeeded (see import_command).
  const Ending_Signals_Held_Once_Done once_done;
  std::string error;
  if (csv != nullptr) {
    if (!export_csv_to_file(table_file, *csv, &error)) {
      err << "zr export: " << error << "\n";
      return 1;
    }
    return 0;
  }
  // The stream's state after a write or a flush, with the system's reason for a failure.
  const auto written = [&](std::string* e) {
    if (out) return true;
    const int code = errno;
    *e = "cannot write to standard output" +
         (code != 0 ? std::string(": ") + std::strerror(code) : std::string());
    return false;
  };
  const Csv_Sink sink = [&](std::string_view bytes, std::string* e) {
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return written(e);
  };
  bool done = export_csv(table_file, sink, &error);
  if (done) {
    errno = 0;
    out.flush();
    done = written(&error);
  }
  if (!done) {
    err << "zr export: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Memory that runs out is reported, naming the files, never an abort: what the command was
// writing goes with the objects that held it as the exception passes, so nothing partial is
// left behind. The words are written as they go, since memory may still be short; the
// arguments are copied inside, so that even their copies are covered.
int run_import_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc != 2) {
    err << "usage: zr import CSV TABLEFILE\n";
    return 2;
  }
  try {
    return import_command(argv[0], argv[1], out, err);
  } catch (const std::bad_alloc&) {
    err << "zr import: out of memory importing '";
    write_escaped_non_utf8(err, argv[0]);
    err << "' into table file '";
    write_escaped_non_utf8(err, argv[1]);
    err << "'; nothing was written\n";
    return 1;
  }
}

int run_export_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc < 1 || argc > 2) {
    err << "usage: zr export TABLEFILE [CSV]\n";
    return 2;
  }
  try {
    if (argc == 1) return export_command(argv[0], nullptr, out, err);
    const std::string csv = argv[1];
    return export_command(argv[0], &csv, out, err);
  } catch (const std::bad_alloc&) {
    err << "zr export: out of memory exporting table file '";
    write_escaped_non_utf8(err, argv[0]);
    err << "'";
    if (argc == 2) {
      err << "; '";
      write_escaped_non_utf8(err, argv[1]);
      err << "' was not written";
    }
    err << "\n";
    return 1;
  }
}

int run_import_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const char* argv[2] = {};
  for (size_t i = 0; i < args.size() && i < 2; ++i) argv[i] = args[i].c_str();
  return run_import_command(static_cast<int>(args.size()), argv, out, err);
}

int run_export_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const char* argv[2] = {};
  for (size_t i = 0; i < args.size() && i < 2; ++i) argv[i] = args[i].c_str();
  return run_export_command(static_cast<int>(args.size()), argv, out, err);
}

}  // namespace zr::zredcm
