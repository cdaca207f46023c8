// Files and directories through the host's file extension "zrioe".
#include "base/files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/format.h"
#include "base/host_glue.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/thread_context.h"

namespace {

// The loaded extension and its table. Set-up loads it before any wrapper runs.
const ZRIOEInterface* file_interface(ZRExtension** extension) {
  // Wrappers fetch the extension and its table anew on each call, and nothing is cached here. The
  // extension goes back through the out parameter because the table's functions that start from a
  // path take it as their first argument.
  ZRExtension* zrioeh = base_file_extension();
  // This has to come before the table is asked for: without a loaded extension the unit of work
  // ends here.
  BASE_ASSERT(zrioeh != NULL);
  *extension = zrioeh;
  return static_cast<const ZRIOEInterface*>(zrGetHandle()->zrExtensionInterface(zrioeh));
}

// An 8-bit text in the thread's pool, grown as parts are appended. Paths are built whole,
// however long: a shortened path would name another file.
class Path_Text {
 public:
  Path_Text() = default;
  explicit Path_Text(const char* text) { append(text); }
  // The object owns its block, so a copy would free the same block twice.
  Path_Text(const Path_Text&) = delete;
  Path_Text& operator=(const Path_Text&) = delete;
  ~Path_Text() {
    // BASE_FREE takes the size as well as the pointer, so capacity_ must stay the exact size that
    // was allocated.
    if (text_ != nullptr) BASE_FREE(text_, capacity_);
  }

  void append(const char* part) { append(part, std::strlen(part)); }
  // Grows to twice what is needed, terminator included. Appending "data" to an empty path needs 5
  // bytes and gets 10; "/" then needs 6 and fits; "log.txt" needs 5 + 7 + 1 = 13, so a block of 26
  // replaces the old one. part must not point into this same text, because the old block is freed
  // before part is copied.
  void append(const char* part, size_t n) {
    if (length_ + n + 1 > capacity_) {
      const size_t capacity = (length_ + n + 1) * 2;
      char* bigger = static_cast<char*>(BASE_MALLOC(capacity));
      // The old terminator is not carried over; one is written after the new part at the end.
      if (length_ > 0) std::memcpy(bigger, text_, length_);
      if (text_ != nullptr) BASE_FREE(text_, capacity_);
      text_ = bigger;
      capacity_ = capacity;
    }
    std::memcpy(text_ + length_, part, n);
    length_ += n;
    text_[length_] = '\0';
  }
  // "directory/name", or whichever of the two is given.
  void join(const char* directory, const char* name) {
    // A slash goes in just when both parts are given, so a name without a directory stays
    // relative. A directory that already ends in a slash gets a second one. With both NULL the
    // path is empty, which callers rule out beforehand.
    if (directory != nullptr) append(directory);
    if (directory != nullptr && name != nullptr) append("/");
    if (name != nullptr) append(name);
  }
  // The pointer lasts until an append replaces the block or the object goes away. An object
  // nothing was appended to has no block and gives an empty text.
  const char* c_str() const { return text_ != nullptr ? text_ : ""; }

 private:
  char* text_ = nullptr;
  size_t length_ = 0;
  // Size of the block in bytes, terminator included; 0 goes with a NULL text_, which makes the
  // first append allocate.
  size_t capacity_ = 0;
};

// A path as the extension takes it: 16-bit text in the thread's encoding, with its length.
class Wide_Path {
 public:
  // Sizes the block for one 16-bit unit per byte plus a terminator, which is the upper bound. If
  // the encoding is UTF-8 and the path is one two-byte letter, n is 2, the block is 3 units or 6
  // bytes, and the length found afterwards is 1. path must not be NULL.
  explicit Wide_Path(const char* path) {
    const size_t n = std::strlen(path);
    bytes_ = (n + 1) * sizeof(char16_t);
    text_ = static_cast<char16_t*>(BASE_MALLOC(bytes_));
    base_to_wide(path, text_);
    // A multibyte encoding gives fewer characters than bytes; the block came zero-filled.
    const size_t length = wide_string_length(text_);
    // The extension takes lengths as int32_t, so a longer count is capped rather than allowed to
    // wrap to a negative number.
    length_ = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  }
  Wide_Path(const Wide_Path&) = delete;
  Wide_Path& operator=(const Wide_Path&) = delete;
  ~Wide_Path() { BASE_FREE(text_, bytes_); }
  const char16_t* text() const { return text_; }
  int32_t length() const { return length_; }

 private:
  char16_t* text_;
  // Kept from the allocation, since the block is larger than length_ suggests when characters took
  // several bytes, and BASE_FREE needs the real size.
  size_t bytes_;
  int32_t length_;
};

// The attribute makes the compiler check literal formats against their arguments. It sits on a
// separate declaration because GCC does not accept it in this position on a definition.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// These messages go to standard output directly, not through the levelled log.
void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  // Flushed at once, so the message is out even if the process ends soon after.
  std::fflush(stdout);
}

// Gives a status the unsigned type that %X requires.
unsigned hex(ZRStatus status) {
  return static_cast<unsigned>(status);
}

// Makes one directory; 1 when it was made, else the message for the status and 0.
int make_one_directory(const ZRIOEInterface* io, ZRExtension* ext, const char* path) {
  Wide_Path wide(path);
  ZRIOEResult result{};
  const ZRStatus zrs = io->zrioeMakeDirectory(ext, wide.text(), wide.length(), &result);
  // The cast lets labels above 0x7FFFFFFF match whether ZRStatus is a signed or an unsigned type.
  switch (static_cast<uint32_t>(zrs)) {
    case 0:
      return 1;
    case 0x803FC002u:
      report("ERROR: no memory\n");
      break;
    case 0x80BFE803u:
      report("ERROR: no permissions to create directory '%s'\n", path);
      break;
    case 0x80BFE811u:
      report("ERROR: not enough space to create directory '%s'\n", path);
      break;
    // An existing directory counts as a failure and gives 0, which matters to callers that build
    // several levels: they stop at the first level already there.
    case 0x80BFE81Eu:
      report("ERROR: directory '%s' already exists\n", path);
      break;
    case 0x80BFE816u:
      report("ERROR: the path was not found: %s\n", path);
      break;
    default:
      report("ERROR: unexpected zrioeMakeDirectory return code = 0x%X\n", hex(zrs));
      break;
  }
  return 0;
}

// Turns a failed open into a message and changes nothing else. It expects a failure: a status of 0
// would fall to the default case and be told as unexpected. The path is not part of these
// messages.
void report_open(ZRStatus zrs) {
  switch (static_cast<uint32_t>(zrs)) {
    case 0x803FC002u:
      report("ERROR: no memory\n");
      break;
    case 0x80BFE80Eu:
      report("ERROR: Invalid handle\n");
      break;
    case 0x80BFE801u:
      report("ERROR: file/directory not found\n");
      break;
    case 0x80BFE816u:
      report("ERROR: Path was not found\n");
      break;
    case 0x80BFE807u:
      report("ERROR: file/directory in use\n");
      break;
    case 0x80BFE803u:
      report("ERROR: no permissions to open file/directory\n");
      break;
    case 0x80BFE815u:
      report("ERROR: operating system error(look in Journal)\n");
      break;
    case 0x80BFE829u:
      report("ERROR: invalid device\n");
      break;
    case 0x80BFE812u:
      report("Path exceeds ZRIOE_MAXPATH_LENGTH\n");
      break;
    case 0x80BFE819u:
      report("ERROR: Invalid ZRIOEOpenMode specified\n");
      break;
    case 0x80BFE81Cu:
      report("ERROR: Invalid ZRIOERecordModifer specified\n");
      break;
    case 0x80BFE810u:
      report(
          "ERROR: ZRIOERecordFormat specified is invalid or does not agree with file "
          "format\n");
      break;
    case 0x80BFE804u:
      report("ERROR: Invalid ZRIOEOpenParms flag(s)\n");
      break;
    case 0x80BFE824u:
      report("ERROR: Lock type unsupported\n");
      break;
    case 0x80BFE80Du:
      report("ERROR: No disk space is available for file creation.\n");
      break;
    case 0x80BFE82Bu:
      report("ERROR: Too many files are open in this process.\n");
      break;
    case 0x80BFE81Eu:
      report("ERROR: File already exists(see ZRIOEOpenParms.flags ZRIOEFAILEXISTS)\n");
      break;
    case 0x80BFE813u:
      report("ERROR: path is not valid\n");
      break;
    default:
      report("ERROR: unexpected zrioeOpen return code = 0x%X\n", hex(zrs));
      break;
  }
}

// Reads the next member into iter->next, or closes the listing after the last one.
void advance(Base_Dir_Iterator* iter) {
  // Once the listing is closed, further calls end here, so reading past the end does not touch a
  // closed handle.
  if (iter->members == nullptr) {
    iter->has_next = 0;
    return;
  }
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  // The member belongs to the listing and has to be released on each way out below. Its info is
  // read before that release.
  ZRIOEMember* member = io->zrioeNextMember(iter->members, ZRIOE_MEMBER_INFO, 0, 0);
  if (member == nullptr) {
    io->zrioeCloseMembers(iter->members);
    iter->members = nullptr;
    iter->has_next = 0;
    return;
  }
  const ZRIOEMemberInfo* meminfo = member->info;
  // Strictly less than the buffer size leaves room for the terminator: with 128 bytes a length of
  // 127 passes and 128 does not. The sign is tested first, as the cast would hide a negative
  // length.
  const bool name_fits = meminfo->membernameL >= 0 &&
                         static_cast<size_t>(meminfo->membernameL) < sizeof(iter->next.member_name);
  const bool known_type =
      meminfo->filetype == ZRIOEInfoFileIsFile || meminfo->filetype == ZRIOEInfoFileIsDir;
  // Both checks were stored as flags above because meminfo must not be read after the release.
  // Releasing and closing come before the asserts, since a failed assert does not return. If the
  // name fits and the type is unknown, the first assert passes and the second ends the unit of
  // work.
  if (!name_fits || !known_type) {
    // The unit of work ends here; the host's listing is not left open behind it.
    io->zrioeReleaseMember(iter->members, member);
    io->zrioeCloseMembers(iter->members);
    iter->members = nullptr;
    iter->has_next = 0;
    base_assert(name_fits, "meminfo->membernameL < sizeof(iter->next.member_name)", __FILE__,
                __LINE__, nullptr);
    base_assert(known_type, "meminfo->filetype == 0 || meminfo->filetype == ZRIOEInfoFileIsDir",
                __FILE__, __LINE__, nullptr);
  }
  base_from_wide(meminfo->membername, static_cast<size_t>(meminfo->membernameL),
                 iter->next.member_name);
  // The type is known to be file or directory by now, so 0 means a plain file.
  iter->next.is_directory = meminfo->filetype == ZRIOEInfoFileIsDir ? 1 : 0;
  iter->has_next = 1;
  // Comes last, after the name and the type have been copied into the iterator.
  io->zrioeReleaseMember(iter->members, member);
}

// Why a look-up by name could not look in its directory, for a status other than the name's
// absence; NULL for those that say nothing is under the name.
const char* look_up_failure(ZRStatus status) {
  // Separates "nothing there" from "could not look", so that a caller does not take a file for
  // missing when, say, the process had no descriptor left. A status not listed here counts as
  // "could not look". Texts from strerror may be overwritten by a later strerror call, so a caller
  // that keeps the cause should copy it.
  switch (static_cast<uint32_t>(status)) {
    case 0:
    case 0x80BFE801u:  // nothing under the name
    case 0x80BFE816u:  // no such directory
    case 0x80BFE811u:  // the name found does not fit
    case 0x80BFE812u:  // a path too long: nothing can be under it
    case 0x80BFE813u:  // a path that cannot be one
      return nullptr;
    case 0x80BFE82Bu:
      return std::strerror(EMFILE);
    case 0x80BFE803u:
      return std::strerror(EACCES);
    case 0x803FC002u:
      return std::strerror(ENOMEM);
    default:
      return "the system could not list it (see the journal)";
  }
}

// A look-up by name of the file extension: the name found, when it fits found, and 1; 0 when
// nothing is under the name; -1 when the directory could not be looked in, with the cause in
// *why (when why is not NULL). Only the case of letters may differ, so the found name is as
// long as the given one.
template <typename Look_Up>
int find_by_name(const char* directory, const char* name, char* found, size_t capacity,
                 const char** why, Look_Up&& look_up) {
  // Checked before the paths are converted, because Wide_Path takes the length of its text at
  // once.
  BASE_ASSERT(directory != NULL && name != NULL);
  Wide_Path wide_directory(directory);
  Wide_Path wide_name(name);
  const size_t n = static_cast<size_t>(wide_name.length());
  // Room for the given name plus a terminator: "ab.txt" has 6 units, so 7 units or 14 bytes are
  // allocated, and the look-up is told it has 7.
  const size_t bytes = (n + 1) * sizeof(char16_t);
  auto* found16 = static_cast<char16_t*>(BASE_MALLOC(bytes));
  int32_t found_length = 0;
  const ZRStatus zrs =
      look_up(wide_directory, wide_name, found16, static_cast<int32_t>(n + 1), &found_length);
  // capacity counts the terminator, hence the strict comparison. Without a found buffer there is
  // nothing to fit, and capacity is ignored.
  const bool fits = found == nullptr || static_cast<size_t>(found_length) < capacity;
  if (zrs == ZR_OK && found != nullptr && fits) {
    base_from_wide(found16, static_cast<size_t>(found_length), found);
  }
  BASE_FREE(found16, bytes);
  // *why is written just in this case; on a result of 1 or 0 it keeps what the caller had in it.
  if (const char* failure = look_up_failure(zrs)) {
    if (why != nullptr) *why = failure;
    return -1;
  }
  // A name that was found but does not fit the caller's buffer gives 0, the same as no name at
  // all, and found is left as it was.
  return zrs == ZR_OK && fits ? 1 : 0;
}

}  // namespace

extern "C" {

int base_file_exists(const char* path) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  Wide_Path wide(path);
  // Any status other than ZR_OK gives 0, so 0 also covers a path that could not be examined.
  return io->zrioeExists(ext, wide.text(), wide.length(), 0) == ZR_OK ? 1 : 0;
}

// Makes first and then one level deeper for each of the n further components. With n = 2 and
// "out", "a", "b" it tries "out", "out/a" and "out/a/b". n must match the number of const char*
// arguments that follow, as va_arg cannot check it. With first NULL the path starts at "/".
// Directories made before a failure stay.
int base_make_dir(int n, const char* first, ...) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  Path_Text path;
  // Starting from 1 means that a call with nothing to make succeeds.
  int result = 1;
  if (first != nullptr) {
    path.append(first);
    result = make_one_directory(io, ext, path.c_str());
  }
  va_list components;
  va_start(components, first);
  for (int i = 0; i < n; ++i) {
    const char* component = va_arg(components, const char*);
    path.append("/");
    path.append(component);
    // After a failure the rest of the path is still built, but not attempted.
    if (result == 1) result = make_one_directory(io, ext, path.c_str());
  }
  va_end(components);
  return result;
}

// Makes directory and then the levels of relative_path below it, one call of base_make_dir per
// level. For "out" and "a//b/" it makes "out", "out/a" and "out/a/b". The directory itself must be
// new as well. On failure the levels already made are left in place.
int base_make_dirs(const char* directory, const char* relative_path) {
  if (relative_path == nullptr || relative_path[0] == '\0') return base_make_dir(0, directory);
  if (base_make_dir(0, directory) != 1) return 0;
  Path_Text path(directory);
  const char* part = relative_path;
  while (*part != '\0') {
    const char* end = std::strchr(part, '/');
    const size_t n = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
    // An empty part comes from a leading or doubled slash and is skipped, so it adds neither a
    // level nor a second slash.
    if (n > 0) {
      path.append("/");
      path.append(part, n);
      // Each level below the directory must be new: an existing one ends the walk too.
      if (base_make_dir(0, path.c_str()) != 1) return 0;
    }
    part += n;
    // Steps over the slash that ended the part. Without this step the next part would have length
    // 0 and the loop would not move on.
    if (*part == '/') ++part;
  }
  return 1;
}

int base_remove(const char* path, const char* name) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  // Either part may be missing, but not both, as the joined path would then be empty.
  BASE_ASSERT(path != NULL || name != NULL);
  Path_Text full;
  full.join(path, name);
  Wide_Path wide(full.c_str());
  ZRIOEResult result{};
  const ZRStatus zrs = io->zrioeRemove(ext, wide.text(), wide.length(), 1, &result);
  switch (static_cast<uint32_t>(zrs)) {
    case 0:
      return 1;
    case 0x80BFE801u:
      report("ERROR: '%s' does not exist\n", full.c_str());
      break;
    case 0x80BFE803u:
      report("ERROR: insufficient authorization to remove '%s'\n", full.c_str());
      break;
    case 0x80BFE809u:
      report("ERROR: unable to delete file '%s'\n", full.c_str());
      break;
    case 0x80BFE81Du:
      report("ERROR: directory '%s' is not empty\n", full.c_str());
      break;
    default:
      report("ERROR: unexpected zrioeRemove return code = 0x%X\n", hex(zrs));
      break;
  }
  return 0;
}

namespace {

// Copy and rename take the same paths and fail the same ways; only their words differ.
struct Transfer_Messages {
  // Printed through "%s", so it takes no argument. The other three are formats themselves: in_use
  // and exists need exactly one %s, and unexpected exactly one %X. The compiler cannot check them
  // where they are used, so new texts must keep to this.
  const char* no_permission;
  const char* in_use;  // takes the source path
  const char* exists;  // takes the destination path
  const char* unexpected;
};

using Transfer_Operation = ZRStatus (*ZRIOEInterface::*)(ZRExtension*, const char16_t*, int32_t,
                                                         const char16_t*, int32_t, ZRIOEResult*);

// The system's cause of the thread's last transfer that failed for one: the messages of a
// status are the host's, and say nothing of it.
thread_local int t_transfer_error = 0;

// Does the work of both copy and rename. operation selects an entry of the extension's table, and
// words supplies the texts that differ.
int transfer_file(Transfer_Operation operation, const Transfer_Messages& words,
                  const char* src_directory, const char* src_filename, const char* dst_directory,
                  const char* dst_filename) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  // The file names are required, while either directory may be NULL, in which case the name alone
  // is the path.
  BASE_ASSERT(src_filename != NULL && dst_filename != NULL);
  Path_Text source;
  source.join(src_directory, src_filename);
  Path_Text destination;
  destination.join(dst_directory, dst_filename);
  Wide_Path wide_source(source.c_str());
  Wide_Path wide_destination(destination.c_str());
  ZRIOEResult result{};
  // operation points to a member that is itself a function pointer: io->*operation reads the entry
  // from the table, and the call then passes ext explicitly.
  const ZRStatus zrs =
      (io->*operation)(ext, wide_source.text(), wide_source.length(), wide_destination.text(),
                       wide_destination.length(), &result);
  // Set on success too, so that an old cause does not outlive a transfer that worked. It is stored
  // before the messages are printed and does not depend on errno.
  t_transfer_error = zrs != 0 ? result.os_error : 0;
  switch (static_cast<uint32_t>(zrs)) {
    case 0:
      return 1;
    // A missing source and a missing directory share one message, which names the source even when
    // the destination's directory is the one not found.
    case 0x80BFE801u:
    case 0x80BFE816u:
      report("ERROR: '%s' does not exist\n", source.c_str());
      break;
    case 0x80BFE803u:
      report("%s", words.no_permission);
      break;
    case 0x80BFE807u:
      report(words.in_use, source.c_str());
      break;
    case 0x80BFE811u:
      report("ERROR: out of disk space\n");
      break;
    case 0x80BFE817u:
      report("ERROR: device is not ready\n");
      break;
    case 0x80BFE81Eu:
      report(words.exists, destination.c_str());
      break;
    default:
      report(words.unexpected, hex(zrs));
      break;
  }
  return 0;
}

}  // namespace

int base_copy_file(const char* src_directory, const char* src_filename, const char* dst_directory,
                   const char* dst_filename) {
  static constexpr Transfer_Messages kCopy = {
      "ERROR: no permissions to copy file\n", "file '%s' is in use\n",
      "ERROR: file '%s' already exists \n", "ERROR: unexpected zrioeCopy return code = 0x%X\n"};
  return transfer_file(&ZRIOEInterface::zrioeCopy, kCopy, src_directory, src_filename,
                       dst_directory, dst_filename);
}

// Meaningful right after a transfer on the same thread, since the next one overwrites it.
int base_last_transfer_error(void) {
  return t_transfer_error;
}

int base_rename_file(const char* src_directory, const char* src_filename, const char* dst_directory,
                     const char* dst_filename) {
  static constexpr Transfer_Messages kRename = {
      "ERROR: no permissions to rename file\n", "ERROR: file '%s' is in use\n",
      "ERROR: file '%s' already exists\n", "ERROR: unexpected zrioeRename return code = 0x%X\n"};
  return transfer_file(&ZRIOEInterface::zrioeRename, kRename, src_directory, src_filename,
                       dst_directory, dst_filename);
}

int base_find_file(const char* directory, const char* name, char* found, size_t capacity,
                   const char** why) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  // The lambda only adapts the table's function; conversion, buffer, fit check and cause are
  // handled in find_by_name.
  return find_by_name(
      directory, name, found, capacity, why,
      [&](const Wide_Path& d, const Wide_Path& n, char16_t* out, int32_t room, int32_t* length) {
        return io->zrioeFindFile(ext, d.text(), d.length(), n.text(), n.length(), out, room,
                                 length);
      });
}

int base_find_member(const char* directory, const char* name, char* found, size_t capacity,
                     int32_t* kind, const char** why) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  // Gives kind a defined value when the look-up ends without setting one.
  int32_t what = ZRIOE_KIND_OTHER;
  const int ok = find_by_name(
      directory, name, found, capacity, why,
      [&](const Wide_Path& d, const Wide_Path& n, char16_t* out, int32_t room, int32_t* length) {
        return io->zrioeFindMember(ext, d.text(), d.length(), n.text(), n.length(), out, room,
                                   length, &what);
      });
  // Written whatever the result, so a caller must test the return value before relying on it.
  if (kind != nullptr) *kind = what;
  return ok;
}

ZRIOEFile* base_open_file(const char* path, int32_t mode) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  Wide_Path wide(path);
  // Zeroed first, so the fields not set below go to the extension as 0.
  ZRIOEOpenParms parms{};
  parms.mode = static_cast<uint32_t>(mode);
  parms.lock = ZRIOE_LOCK_NONE;
  parms.buffer_size = ZRIOE_BUFFER_DEFAULT;
  parms.record_format = ZRIOE_RECORD_STREAM;
  parms.record_modifier = ZRIOE_RECMOD_NONE;
  ZRStatus zrs = ZR_OK;
  ZRIOEResult result{};
  ZRIOEFile* file = io->zrioeOpen(ext, wide.text(), wide.length(), &parms, nullptr, nullptr,
                                  "zruxlogfile", &zrs, &result);
  // The status decides just whether a message is printed; the handle is returned as the extension
  // gave it.
  if (zrs != ZR_OK) report_open(zrs);
  return file;
}

// Gives the size in bytes, or -1 when it could not be had, which keeps a failure apart from an
// empty file with size 0. Unlike the other wrappers it tells a failed query through base_print.
int64_t base_get_file_size(const char* path) {
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  Wide_Path wide(path);
  ZRStatus zrs = ZR_OK;
  ZRIOEInfoWork work{};
  ZRIOEInfo* info = io->zrioeInfo(ext, base_get_pool(), wide.text(), wide.length(), &zrs, &work);
  if (zrs != ZR_OK) {
    base_print("ERROR: unexpected zrioeInfo return code for file '%s' = 0x%X\n", path, hex(zrs));
    return -1;
  }
  // A status of ZR_OK without an info block gives -1 and no message.
  if (info == nullptr) return -1;
  int64_t size = -1;
  int64_t bytes = sizeof size;
  // 16 is the length of the attribute name in bytes: 8 characters of 2 bytes each. On failure size
  // is set back to -1, so a partly written value is not returned.
  if (io->zrioeInfoGetAttribute(info, u"FILESIZE", 16, &size, &bytes) != ZR_OK) size = -1;
  // Has to follow the attribute query, which reads from info, and runs whether or not that query
  // worked.
  io->zrioeInfoRelease(info);
  return size;
}

void base_close_file(ZRIOEFile* file) {
  // Lets a caller pass on the result of a failed open without testing it.
  if (file == nullptr) return;
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  const ZRStatus zrs = io->zrioeClose(file);
  // A failed close ends the unit of work instead of being reported and answered with a value.
  BASE_ASSERT(zrs == ZR_OK);
}

// Opens the listing and reads the first member ahead, so has_next is right before the first call
// of next_fn; for an empty directory it is 0 at once. The listing is closed when it has been read
// to its end. A first member that advance rejects ends the unit of work from here.
void base_dir_iterator_init(Base_Dir_Iterator* iterator, const char* directory) {
  // Done before anything can fail, so after a failed start has_next is 0 and members is NULL.
  std::memset(iterator, 0, sizeof *iterator);
  ZRExtension* ext;
  const ZRIOEInterface* io = file_interface(&ext);
  Wide_Path wide(directory);
  int64_t count = 0;
  ZRStatus zrrc = ZR_OK;
  ZRIOEMembers* trackHndl =
      io->zrioeOpenMembers(ext, wide.text(), wide.length(), 0, ZRIOE_MEMBERS_ALL, &count, &zrrc, 0);
  // The message is built inside the branch, so a successful start does not pay for it. A NULL
  // listing is a failure even when the status is ZR_OK.
  if (zrrc != ZR_OK || trackHndl == NULL) {
    char* message =
        base_asprintf("ERROR: cannot list directory '%s' (rc=0x%x)", directory, hex(zrrc));
    BASE_ASSERT_MSG(zrrc == ZR_OK && trackHndl != NULL, message);
  }
  iterator->next_fn = base_dir_iterator_next;
  iterator->members = trackHndl;
  advance(iterator);
}

// Hands out the member read ahead and reads the one after it. Call it while has_next is 1: past
// the end, next still holds the last member, which would be returned again. The result points into
// the iterator and is overwritten by the next call.
Base_Dir_Member* base_dir_iterator_next(Base_Dir_Iterator* iterator) {
  BASE_ASSERT(iterator != NULL);
  // Has to come before advance, which overwrites next. If advance then rejects the following
  // member, the unit of work ends and the member copied here is not returned.
  iterator->current = iterator->next;
  advance(iterator);
  return &iterator->current;
}

}  // extern "C"
