// zr [--lib NAME=DIR] [--set NAME=VALUE] [--debug TEXT] [--modpath DIR] [--fail SERVICE[:N]]
//    (FILE | -e TEXT)...
// Statements end with ';'. Each runs as one step of the procedure its first word names; the
// journal goes to standard output, followed by one line per step with its return code.
#include "statements.h"

#include <zr/host.h>
#include <zr/zrhostproc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char16_t kEncodingSetting[] = u"ZRNLS.JOV_SESSION_CEI";

int usage_error(const std::string& why) {
  std::fprintf(stderr, "zr: %s\n", why.c_str());
  std::fputs("Run 'zr --help' for the usage.\n", stderr);
  return 2;
}

bool split_pair(const std::string& text, std::string* name, std::string* value) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

// A setting holds an integer when its whole value is one, else its text. False for a whole
// number beyond the 8 bytes a setting holds, which would otherwise be taken as the largest.
bool set_setting(const std::string& name, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  long long number = std::strtoll(value.c_str(), &end, 10);
  if (!value.empty() && end != nullptr && *end == '\0') {
    if (errno == ERANGE) return false;
    zr::host::set_setting_int(name, number);
  } else {
    zr::host::set_setting_text(name, zr::host::utf8_to_utf16(value));
  }
  return true;
}

// Splits a program into statements at each ';' outside quotes; blank statements are dropped.
std::vector<std::string> split_statements(const std::string& program) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  for (size_t i = 0; i < program.size(); ++i) {
    const char c = program[i];
    if (quote != 0) {
      current.push_back(c);
      if (c == quote) quote = 0;  // a doubled quote reopens on the next character
      continue;
    }
    if (c == '/' && i + 1 < program.size() && program[i + 1] == '*') {
      size_t close = program.find("*/", i + 2);
      size_t stop = close == std::string::npos ? program.size() : close + 2;
      current.append(program, i, stop - i);
      i = stop - 1;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    if (c == ';') {
      out.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  out.push_back(current);
  std::erase_if(out, [](const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  });
  return out;
}

// The text of a statement file, without the byte-order mark an editor may have put first.
bool read_statement_file(const std::string& path, std::string* text, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    *error = "'" + path + "' is a folder, not a statement file";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the statement file '" + path + "'";
    return false;
  }
  std::ostringstream content;
  content << file.rdbuf();
  *text = content.str();
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  return true;
}

// Without a setting of its own, the session encoding is the locale's, so paths and table
// values are read as the terminal and the file system write them.
void default_session_encoding() {
  ZRHandle* h = zr::host::handle();
  if (h->zrNameValueExists(h, kEncodingSetting, -1) != 0) return;
  std::string codeset;
  int32_t encoding = zr::host::locale_encoding(&codeset);
  if (encoding < 0) {
    std::fprintf(stderr,
                 "zr: the locale's encoding %s cannot be converted; texts are read as Latin-1 "
                 "(--set ZRNLS.JOV_SESSION_CEI=20 reads them as UTF-8)\n",
                 codeset.c_str());
    encoding = ZR_ENCODING_LATIN1;
  }
  zr::host::set_setting_int("ZRNLS.JOV_SESSION_CEI", encoding);
}

}  // namespace

void zr_print_usage(std::FILE* out) {
  std::fputs(
      "usage: zr [OPTION]... (FILE | -e 'STATEMENTS')...\n"
      "       zr import CSV TABLEFILE\n"
      "       zr export TABLEFILE [CSV]\n"
      "\n"
      "Runs statements, each ended by ';', from statement files and -e texts in the order\n"
      "given; the first word of a statement names its procedure, for example\n"
      "    zr --lib ex=DIR -e 'BELU INSTANCE_TABLE=ex.instances CURRENT_PERIOD=20;'\n"
      "Procedures: BELU optimises; TSTBELU RUN='NAMES' INPUT='DIR' runs the engine's tests.\n"
      "The journal goes to standard output, then one line per step with its return code.\n"
      "The exit status is 0 when every step returned 0, else the largest return code (at\n"
      "most 255); 2 when the command line is wrong.\n"
      "\n"
      "Options:\n"
      "  -e STATEMENTS       run these statements\n"
      "  --lib NAME=DIR      a data library: the folder DIR of table files, named NAME.TABLE in\n"
      "                      statements\n"
      "  --set NAME=VALUE    a host setting, an integer when VALUE is one, else a text;\n"
      "                      OSENV.X reads the environment variable X.\n"
      "                      ZRNLS.JOV_SESSION_CEI is the encoding of texts, paths and table\n"
      "                      values: 20 UTF-8, 29 Latin-1 (default: the locale's)\n"
      "  --debug TEXT        the DEBUG option of the statements (SYN, SEM: parser traces)\n"
      "  --modpath DIR       the folder of the modules (default: lib/belu beside the folder\n"
      "                      of zr)\n"
      "  --fail SERVICE[:N]  make the N-th call (default the first) of a host procedure\n"
      "                      service fail, to try the failure roads\n"
      "  -h, --help          show this text\n"
      "\n"
      "import: a CSV file whose header types every column (name:double, name:char(40),\n"
      "        name:date, name:datetime) to a table file (FOLDER/TABLE.qdxdat)\n"
      "export: a table file to CSV, on standard output when no CSV file is given\n",
      out);
}

int zr_run_statements(int argc, char** argv) {
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v, name, setting;
    if (arg == "-h" || arg == "--help") {
      zr_print_usage(stdout);
      return 0;
    } else if (arg == "-e") {
      if (!value(&v)) return usage_error("-e needs a statement text");
      programs.push_back(v);
    } else if (arg == "--lib") {
      if (!value(&v) || !split_pair(v, &name, &setting)) return usage_error("--lib needs NAME=DIR");
      std::error_code ec;
      if (!fs::is_directory(setting, ec)) {
        return usage_error("the folder of library " + name + " does not exist: " + setting);
      }
      zr::host::set_library(name, setting);
    } else if (arg == "--set") {
      if (!value(&v) || !split_pair(v, &name, &setting)) {
        return usage_error("--set needs NAME=VALUE");
      }
      if (!set_setting(name, setting)) {
        return usage_error("--set " + v + ": the number is beyond what a setting holds (" +
                           std::to_string(LLONG_MIN) + " to " + std::to_string(LLONG_MAX) + ")");
      }
    } else if (arg == "--debug") {
      if (!value(&v)) return usage_error("--debug needs a text");
      zr::host::set_debug_option(v);
    } else if (arg == "--modpath") {
      if (!value(&v)) return usage_error("--modpath needs a folder");
      zr::host::set_module_path(v);
    } else if (arg == "--fail") {
      std::string why;
      if (!value(&v)) return usage_error("--fail needs SERVICE[:N]");
      if (!zr::host::set_failure(v, &why)) return usage_error(why);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else {
      std::string text, why;
      if (!read_statement_file(arg, &text, &why)) return usage_error(why);
      programs.push_back(text);
    }
  }
  if (programs.empty()) return usage_error("no statements to run");
  default_session_encoding();

  // Whatever memory takes, it takes before the first statement: a step that runs short tells
  // its return code and the next statement still runs, its name held in room made here.
  std::vector<std::string> statements;
  size_t longest = 0;
  for (const std::string& program : programs) {
    for (std::string& statement : split_statements(program)) {
      longest = std::max(longest, statement.size());
      statements.push_back(std::move(statement));
    }
  }
  std::string procedure;
  procedure.reserve(longest);

  zr::host::adopt_current_thread("zr");
  int32_t worst = 0;
  for (const std::string& statement : statements) {
    procedure.clear();
    const int32_t code = zr::host::run_statement(statement, &procedure);
    std::fflush(stdout);
    std::printf("zr: step %s ended with return code %d\n", procedure.c_str(), code);
    std::fflush(stdout);
    if (code != 0 && (worst == 0 || code > worst)) worst = code;
  }
  zr::host::release_current_thread();
  if (worst == 0) return 0;
  return worst > 0 && worst < 255 ? worst : 255;
}
