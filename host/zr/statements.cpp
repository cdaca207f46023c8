// zr [--lib NAME=DIR] [--set NAME=VALUE] [--debug TEXT] [--modpath DIR] [--fail SERVICE[:N]]
//    (FILE | -e TEXT)...
// Statements end with ';'. Each runs as one step of the procedure its first word names; the
// journal goes to standard output, followed by one line per step with its return code.
#include "statements.h"

#include <zr/host.h>
#include <zr/zrhostproc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "zr: %s\n", why.c_str());
  std::fputs(
      "usage: zr [--lib NAME=DIR] [--set NAME=VALUE] [--debug TEXT] [--modpath DIR]\n"
      "          [--fail SERVICE[:N]] (FILE | -e TEXT)...\n",
      stderr);
  return 2;
}

bool split_pair(const std::string& text, std::string* name, std::string* value) {
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

// A setting holds an integer when its whole value is one, else its text.
void set_setting(const std::string& name, const std::string& value) {
  char* end = nullptr;
  long long number = std::strtoll(value.c_str(), &end, 10);
  if (!value.empty() && end != nullptr && *end == '\0') {
    zr::host::set_setting_int(name, number);
  } else {
    zr::host::set_setting_text(name, zr::host::utf8_to_utf16(value));
  }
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

}  // namespace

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
    if (arg == "-e") {
      if (!value(&v)) return usage("-e needs a statement text");
      programs.push_back(v);
    } else if (arg == "--lib") {
      if (!value(&v) || !split_pair(v, &name, &setting)) return usage("--lib needs NAME=DIR");
      zr::host::set_library(name, setting);
    } else if (arg == "--set") {
      if (!value(&v) || !split_pair(v, &name, &setting)) return usage("--set needs NAME=VALUE");
      set_setting(name, setting);
    } else if (arg == "--debug") {
      if (!value(&v)) return usage("--debug needs a text");
      zr::host::set_debug_option(v);
    } else if (arg == "--modpath") {
      if (!value(&v)) return usage("--modpath needs a folder");
      zr::host::set_module_path(v);
    } else if (arg == "--fail") {
      std::string why;
      if (!value(&v)) return usage("--fail needs SERVICE[:N]");
      if (!zr::host::set_failure(v, &why)) return usage(why);
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else {
      std::ifstream file(arg, std::ios::binary);
      if (!file) return usage("cannot read " + arg);
      std::ostringstream text;
      text << file.rdbuf();
      programs.push_back(text.str());
    }
  }
  if (programs.empty()) return usage("no statements to run");

  zr::host::adopt_current_thread("zr");
  int32_t worst = 0;
  for (const std::string& program : programs) {
    for (const std::string& statement : split_statements(program)) {
      std::string procedure;
      const int32_t code = zr::host::run_statement(statement, &procedure);
      std::fflush(stdout);
      std::printf("zr: step %s ended with return code %d\n", procedure.c_str(), code);
      std::fflush(stdout);
      if (code != 0 && (worst == 0 || code > worst)) worst = code;
    }
  }
  zr::host::release_current_thread();
  if (worst == 0) return 0;
  return worst > 0 && worst < 255 ? worst : 255;
}
