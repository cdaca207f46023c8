// The file extension "zrioe" over std::filesystem and the POSIX file calls. Its whole job
// beyond the calls themselves is to turn what the system reports (errno values) into the
// extension's status codes, which the engine turns into its messages.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrioe.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

struct ZRIOEFile {
  int fd = -1;
  std::vector<char> buffer;  // writes collect here until it is full or the file closes
  size_t used = 0;
  std::string path;
};

struct ZRIOEInfo {
  ZRPool* pool;  // where the object lives; NULL: allocated with new
  int32_t has_size;
  int64_t size;
};

struct ZRIOEMembers {
  struct Entry {
    std::u16string name;
    int32_t type;
  };
  std::vector<Entry> entries;
  size_t next = 0;
};

namespace {

// ---- test hook: queued failures by operation name

struct Injected_Failure {
  std::string operation;
  ZRStatus status;
};

std::mutex& failures_mutex() {
  static std::mutex m;
  return m;
}

std::deque<Injected_Failure>& failures() {
  static std::deque<Injected_Failure> queue;
  return queue;
}

// True when a failure was queued for the operation; it is used up.
bool injected(const char* operation, ZRStatus* status) {
  std::lock_guard<std::mutex> lock(failures_mutex());
  auto& queue = failures();
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->operation == operation) {
      *status = it->status;
      queue.erase(it);
      return true;
    }
  }
  return false;
}

// ---- paths and errors

// Checks a path from the caller and makes it a system path. Status 0 when it is usable.
ZRStatus make_path(const char16_t* text, int32_t length, fs::path* out) {
  if (text == nullptr || length <= 0) return ZRIOE_E_BADPATH;
  if (length > ZRIOE_MAXPATH_LENGTH) return ZRIOE_E_PATHTOOLONG;
  std::u16string_view view(text, static_cast<size_t>(length));
  if (view.find(u'\0') != std::u16string_view::npos) return ZRIOE_E_BADPATH;
  *out = fs::path(zr::host::utf16_to_utf8(view));
  return ZR_OK;
}

// What a missing path means: the last name alone, or a directory on the way to it.
ZRStatus not_found(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return ZRIOE_E_NOTFOUND;
  std::error_code ec;
  return fs::is_directory(parent, ec) ? ZRIOE_E_NOTFOUND : ZRIOE_E_PATHNOTFOUND;
}

enum class Context { other, remove, create };

// The journal takes a va_list; a literal text (count > 0) reads nothing from it. va_start
// needs the last named parameter to be a plain value, never a reference.
ZRStatus write_journal_text(ZRJournal* journal, const char16_t* text, int32_t count, ...) {
  va_list args;
  va_start(args, count);
  ZRStatus status = journal->ops->zrJournalWrite(journal, ZR_JOURNAL_ERROR, text, count, args);
  va_end(args);
  return status;
}

// The status for a system error number. Errors without a status of their own are told in
// full on the host's default journal, which the status text points to.
ZRStatus map_error(int error, Context context, const char* operation, const fs::path& path,
                   ZRIOEResult* result) {
  if (result != nullptr) result->os_error = error;
  switch (error) {
    case ENOENT:
      return context == Context::create ? ZRIOE_E_PATHNOTFOUND : not_found(path);
    case ENOTDIR:
      return ZRIOE_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ZRIOE_E_NOPERMISSION;
    case EEXIST:
    case ENOTEMPTY:
      // rmdir reports a directory with members as either of the two.
      return context == Context::remove ? ZRIOE_E_NOTEMPTY : ZRIOE_E_EXISTS;
    case EBUSY:
    case ETXTBSY:
      return context == Context::remove ? ZRIOE_E_CANNOTDELETE : ZRIOE_E_INUSE;
    case ENOSPC:
    case EDQUOT:
      return context == Context::create ? ZRIOE_E_NOCREATESPACE : ZRIOE_E_NOSPACE;
    case ENAMETOOLONG:
      return ZRIOE_E_PATHTOOLONG;
    case EINVAL:
    case EILSEQ:
      return ZRIOE_E_BADPATH;
    case ENOMEM:
      return ZR_E_NOMEM;
    case EMFILE:
    case ENFILE:
      return ZRIOE_E_TOOMANYFILES;
    case ENXIO:
    case ENODEV:
      return ZRIOE_E_BADDEVICE;
    case ENOMEDIUM:
      return ZRIOE_E_NOTREADY;
    case EBADF:
      return ZRIOE_E_BADHANDLE;
    default:
      break;
  }
  ZRJournal* journal = zr::host::handle()->zrDefaultJournal;
  if (journal != nullptr) {
    std::string text =
        std::string("zrioe: ") + operation + " '" + path.string() + "': " + std::strerror(error);
    const std::u16string note = zr::host::utf8_to_utf16(text);
    write_journal_text(journal, note.data(), static_cast<int32_t>(note.size()));
  }
  return ZRIOE_E_OSERROR;
}

ZRStatus flush_buffer(ZRIOEFile* file) {
  size_t done = 0;
  while (done < file->used) {
    ssize_t n = ::write(file->fd, file->buffer.data() + done, file->used - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      // What could not be written is dropped, so a later close does not write it again.
      file->used = 0;
      return map_error(error, Context::other, "zrioeWrite", file->path, nullptr);
    }
    done += static_cast<size_t>(n);
  }
  file->used = 0;
  return ZR_OK;
}

// ---- the operations

ZRStatus io_exists(ZRExtension*, const char16_t* text, int32_t length, int32_t) {
  ZRStatus status;
  if (injected("zrioeExists", &status)) return status;
  fs::path path;
  if ((status = make_path(text, length, &path)) != ZR_OK) return status;
  std::error_code ec;
  if (fs::exists(path, ec)) return ZR_OK;
  if (ec) return map_error(ec.value(), Context::other, "zrioeExists", path, nullptr);
  return not_found(path);
}

ZRStatus io_make_directory(ZRExtension*, const char16_t* text, int32_t length,
                           ZRIOEResult* result) {
  ZRStatus status;
  if (injected("zrioeMakeDirectory", &status)) return status;
  fs::path path;
  if ((status = make_path(text, length, &path)) != ZR_OK) return status;
  std::error_code ec;
  if (fs::create_directory(path, ec)) return ZR_OK;
  // An existing directory is no error to the library but is one to the caller.
  if (!ec) return ZRIOE_E_EXISTS;
  return map_error(ec.value(), Context::create, "zrioeMakeDirectory", path, result);
}

ZRStatus io_remove(ZRExtension*, const char16_t* text, int32_t length, int32_t,
                   ZRIOEResult* result) {
  ZRStatus status;
  if (injected("zrioeRemove", &status)) return status;
  fs::path path;
  if ((status = make_path(text, length, &path)) != ZR_OK) return status;
  std::error_code ec;
  if (fs::remove(path, ec)) return ZR_OK;
  if (!ec) return not_found(path);  // the library reports a missing path as nothing removed
  return map_error(ec.value(), Context::remove, "zrioeRemove", path, result);
}

ZRStatus io_copy(ZRExtension*, const char16_t* source_text, int32_t source_length,
                 const char16_t* destination_text, int32_t destination_length,
                 ZRIOEResult* result) {
  ZRStatus status;
  if (injected("zrioeCopy", &status)) return status;
  fs::path source, destination;
  if ((status = make_path(source_text, source_length, &source)) != ZR_OK) return status;
  if ((status = make_path(destination_text, destination_length, &destination)) != ZR_OK)
    return status;
  std::error_code ec;
  // The source is looked at first, so that a missing one is told apart from a missing
  // destination directory (both are ENOENT to the copy).
  fs::file_status source_status = fs::status(source, ec);
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR)
    return map_error(ec.value(), Context::other, "zrioeCopy", source, result);
  if (!fs::exists(source_status)) return not_found(source);
  bool existed = fs::exists(fs::symlink_status(destination, ec));
  if (existed) return ZRIOE_E_EXISTS;
  // Copied by hand: the library's copy tells a full disk as an I/O error, and cannot tell a
  // file that could not be made from one whose bytes found no room.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    const int error = errno;
    if (in >= 0) ::close(in);
    return map_error(error, Context::other, "zrioeCopy", source, result);
  }
  const int out =
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return map_error(error, Context::create, "zrioeCopy", destination, result);
  }
  std::vector<char> buffer(1 << 16);
  // The copy has the source's mode, whatever the umask.
  int error = ::fchmod(out, st.st_mode & 07777) != 0 ? errno : 0;
  while (error == 0) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) error = errno;
      done += w > 0 ? w : 0;
    }
  }
  ::close(in);
  if (::close(out) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0) return ZR_OK;
  // A copy that failed half-way must not leave a partial file behind under the new name; the
  // file was made, so its bytes, not the file, lacked room.
  ::unlink(destination.c_str());
  return map_error(error, Context::other, "zrioeCopy", destination, result);
}

ZRStatus io_rename(ZRExtension*, const char16_t* source_text, int32_t source_length,
                   const char16_t* destination_text, int32_t destination_length,
                   ZRIOEResult* result) {
  ZRStatus status;
  if (injected("zrioeRename", &status)) return status;
  fs::path source, destination;
  if ((status = make_path(source_text, source_length, &source)) != ZR_OK) return status;
  if ((status = make_path(destination_text, destination_length, &destination)) != ZR_OK)
    return status;
  // As for a copy: a missing source is told apart from a missing destination directory.
  std::error_code ec;
  fs::file_status source_status = fs::symlink_status(source, ec);
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR)
    return map_error(ec.value(), Context::other, "zrioeRename", source, result);
  if (!fs::exists(source_status)) return not_found(source);
  // One rename(2): readers of the destination see the old file or the new one, never neither.
  // Across file systems it fails (EXDEV) rather than falling back to a copy.
  if (::rename(source.c_str(), destination.c_str()) == 0) return ZR_OK;
  const int error = errno;
  return map_error(error, Context::create, "zrioeRename", destination, result);
}

ZRIOEFile* io_open(ZRExtension*, const char16_t* text, int32_t length, const ZRIOEOpenParms* parms,
                   void*, void*, const char*, ZRStatus* status_out, ZRIOEResult* result) {
  ZRStatus local;
  ZRStatus* status = status_out != nullptr ? status_out : &local;
  if (injected("zrioeOpen", status)) return nullptr;
  fs::path path;
  if ((*status = make_path(text, length, &path)) != ZR_OK) return nullptr;
  if (parms == nullptr || (parms->flags & ~ZRIOEFAILEXISTS) != 0) {
    *status = ZRIOE_E_BADFLAGS;
    return nullptr;
  }
  if (parms->mode != ZRIOE_MODE_WRITE) {
    *status = ZRIOE_E_BADMODE;
    return nullptr;
  }
  if (parms->lock != ZRIOE_LOCK_NONE) {
    *status = ZRIOE_E_LOCKTYPE;
    return nullptr;
  }
  if (parms->record_format != ZRIOE_RECORD_STREAM) {
    *status = ZRIOE_E_BADRECFMT;
    return nullptr;
  }
  if (parms->record_modifier != ZRIOE_RECMOD_NONE) {
    *status = ZRIOE_E_BADRECMOD;
    return nullptr;
  }
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (parms->flags & ZRIOEFAILEXISTS) flags |= O_EXCL;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    *status = map_error(errno, Context::create, "zrioeOpen", path, result);
    return nullptr;
  }
  auto* file = new (std::nothrow) ZRIOEFile;
  if (file == nullptr) {
    ::close(fd);
    *status = ZR_E_NOMEM;
    return nullptr;
  }
  file->fd = fd;
  file->path = path.string();
  file->buffer.resize(parms->buffer_size > 0 ? static_cast<size_t>(parms->buffer_size)
                                             : ZRIOE_BUFFER_DEFAULT);
  *status = ZR_OK;
  return file;
}

ZRStatus io_write(ZRIOEFile* file, const void* bytes, int64_t length, int32_t, int32_t,
                  int64_t* written) {
  if (written != nullptr) *written = 0;
  ZRStatus status;
  if (injected("zrioeWrite", &status)) return status;
  if (file == nullptr || file->fd < 0) return ZRIOE_E_BADHANDLE;
  if (length < 0 || (length > 0 && bytes == nullptr)) return ZR_E_INVALID;
  const char* from = static_cast<const char*>(bytes);
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    size_t n = std::min(left, file->buffer.size() - file->used);
    std::memcpy(file->buffer.data() + file->used, from, n);
    file->used += n;
    from += n;
    left -= n;
    if (file->used == file->buffer.size() && (status = flush_buffer(file)) != ZR_OK) return status;
  }
  if (written != nullptr) *written = length;
  return ZR_OK;
}

ZRStatus io_close(ZRIOEFile* file) {
  ZRStatus status;
  if (injected("zrioeClose", &status)) return status;
  if (file == nullptr || file->fd < 0) return ZRIOE_E_BADHANDLE;
  status = flush_buffer(file);
  if (::close(file->fd) != 0 && status == ZR_OK)
    status = map_error(errno, Context::other, "zrioeClose", file->path, nullptr);
  delete file;
  return status;
}

ZRIOEInfo* io_info(ZRExtension*, ZRPool* pool, const char16_t* text, int32_t length,
                   ZRStatus* status_out, ZRIOEInfoWork*) {
  ZRStatus local;
  ZRStatus* status = status_out != nullptr ? status_out : &local;
  if (injected("zrioeInfo", status)) return nullptr;
  fs::path path;
  if ((*status = make_path(text, length, &path)) != ZR_OK) return nullptr;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR) {
    *status = map_error(ec.value(), Context::other, "zrioeInfo", path, nullptr);
    return nullptr;
  }
  if (!fs::exists(st)) {
    *status = not_found(path);
    return nullptr;
  }
  ZRIOEInfo info{pool, 0, 0};
  if (fs::is_regular_file(st)) {
    uintmax_t size = fs::file_size(path, ec);
    if (ec) {
      *status = map_error(ec.value(), Context::other, "zrioeInfo", path, nullptr);
      return nullptr;
    }
    info.has_size = 1;
    info.size = static_cast<int64_t>(size);
  }
  ZRIOEInfo* object;
  if (pool != nullptr) {
    ZRHandle* h = zr::host::handle();
    object = static_cast<ZRIOEInfo*>(h->zrPoolAlloc(pool, sizeof(ZRIOEInfo), ZR_POOL_ZERO));
  } else {
    object = new (std::nothrow) ZRIOEInfo;
  }
  if (object == nullptr) {
    *status = ZR_E_NOMEM;
    return nullptr;
  }
  *object = info;
  *status = ZR_OK;
  return object;
}

ZRStatus io_info_get_attribute(ZRIOEInfo* info, const char16_t* name, int32_t name_bytes,
                               void* value, int64_t* bytes) {
  if (info == nullptr) return ZRIOE_E_BADHANDLE;
  if (name == nullptr || name_bytes <= 0 || name_bytes % 2 != 0 || value == nullptr)
    return ZR_E_INVALID;
  std::u16string_view wanted(name, static_cast<size_t>(name_bytes / 2));
  if (wanted == u"FILESIZE" && info->has_size) {
    std::memcpy(value, &info->size, sizeof info->size);
    if (bytes != nullptr) *bytes = sizeof info->size;
    return ZR_OK;
  }
  return ZR_E_NOTFOUND;
}

void io_info_release(ZRIOEInfo* info) {
  if (info == nullptr) return;
  if (info->pool != nullptr)
    zr::host::handle()->zrPoolFree(info->pool, info);
  else
    delete info;
}

ZRIOEMembers* io_open_members(ZRExtension*, const char16_t* text, int32_t length, int32_t,
                              int32_t kind, int64_t* count, ZRStatus* status_out, int32_t) {
  ZRStatus local;
  ZRStatus* status = status_out != nullptr ? status_out : &local;
  if (count != nullptr) *count = 0;
  if (injected("zrioeOpenMembers", status)) return nullptr;
  fs::path path;
  if ((*status = make_path(text, length, &path)) != ZR_OK) return nullptr;
  if (kind != ZRIOE_MEMBERS_ALL) {
    *status = ZRIOE_E_BADFLAGS;
    return nullptr;
  }
  auto members = std::make_unique<ZRIOEMembers>();
  std::error_code ec;
  zr::host::list_folder(path.string(), [&](const char* name) {
    struct stat st {};
    const bool known = ::stat((path / name).c_str(), &st) == 0;
    int32_t type = known && S_ISDIR(st.st_mode)   ? ZRIOEInfoFileIsDir
                   : known && S_ISREG(st.st_mode) ? ZRIOEInfoFileIsFile
                                                  : ZRIOEInfoFileIsOther;
    members->entries.push_back({zr::host::utf8_to_utf16(name), type});
  }, &ec);
  if (ec) {
    *status = map_error(ec.value(), Context::other, "zrioeOpenMembers", path, nullptr);
    return nullptr;
  }
  // The system lists in no particular order; by name the listing is the same every time.
  std::sort(
      members->entries.begin(), members->entries.end(),
      [](const ZRIOEMembers::Entry& a, const ZRIOEMembers::Entry& b) { return a.name < b.name; });
  if (count != nullptr) *count = static_cast<int64_t>(members->entries.size());
  *status = ZR_OK;
  return members.release();
}

struct Member_Record {
  ZRIOEMember member;
  ZRIOEMemberInfo info;
  std::u16string name;
};

ZRIOEMember* io_next_member(ZRIOEMembers* members, uint32_t flags, int32_t, int32_t) {
  if (members == nullptr || members->next >= members->entries.size()) return nullptr;
  const ZRIOEMembers::Entry& entry = members->entries[members->next++];
  auto* record = new (std::nothrow) Member_Record;
  if (record == nullptr) return nullptr;
  record->name = entry.name;
  record->info.membername = record->name.data();
  record->info.membernameL = static_cast<int32_t>(record->name.size());
  record->info.filetype = entry.type;
  record->member.info = (flags & ZRIOE_MEMBER_INFO) ? &record->info : nullptr;
  return &record->member;
}

void io_release_member(ZRIOEMembers*, ZRIOEMember* member) {
  // The member is the first field of its record.
  delete reinterpret_cast<Member_Record*>(member);
}

ZRStatus io_close_members(ZRIOEMembers* members) {
  ZRStatus status;
  if (injected("zrioeCloseMembers", &status)) return status;
  if (members == nullptr) return ZRIOE_E_BADHANDLE;
  delete members;
  return ZR_OK;
}

// The directory and the name of a look-up by name, checked.
ZRStatus look_up_arguments(const char16_t* directory_text, int32_t directory_length,
                           const char16_t* name_text, int32_t name_length, fs::path* directory,
                           std::string* name) {
  ZRStatus status;
  if ((status = make_path(directory_text, directory_length, directory)) != ZR_OK) return status;
  if (name_text == nullptr || name_length <= 0) return ZRIOE_E_BADPATH;
  const std::u16string_view name16(name_text, static_cast<size_t>(name_length));
  // A name, not a path: no separator and no terminator inside it.
  if (name16.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) {
    return ZRIOE_E_BADPATH;
  }
  *name = zr::host::utf16_to_utf8(name16);
  return ZR_OK;
}

// Hands a found name to the caller: its length always, the name when it fits.
ZRStatus give_name(const std::string& name, char16_t* found, int32_t capacity,
                   int32_t* found_length) {
  if (name.empty()) return ZRIOE_E_NOTFOUND;
  const std::u16string name_found = zr::host::utf8_to_utf16(name);
  if (found_length != nullptr) *found_length = static_cast<int32_t>(name_found.size());
  if (found == nullptr || capacity <= static_cast<int32_t>(name_found.size())) {
    return ZRIOE_E_NOSPACE;
  }
  std::copy(name_found.begin(), name_found.end(), found);
  found[name_found.size()] = u'\0';
  return ZR_OK;
}

// Whether a listing of a folder failed: it could not be opened or read (no descriptor left, no
// permission, ...). A folder that is not there holds nothing, which is no failure: nothing is
// under any name in it.
bool listing_failed(const std::error_code& ec) {
  // By the number alone (the file system library gives errno values): comparing conditions
  // asks the category, a virtual call the sanitizer checks by opening files of its own, and
  // the failure to look at may be that no descriptor is left.
  return ec && ec.value() != ENOENT && ec.value() != ENOTDIR;
}

// The start of a look-up of a name in a folder: nothing found yet, the failure a test injected
// for operation, or the arguments checked.
ZRStatus begin_look_up(const char* operation, const char16_t* directory_text,
                       int32_t directory_length, const char16_t* name_text, int32_t name_length,
                       int32_t* found_length, fs::path* directory, std::string* name) {
  if (found_length != nullptr) *found_length = 0;
  ZRStatus status;
  if (injected(operation, &status)) return status;
  return look_up_arguments(directory_text, directory_length, name_text, name_length, directory,
                           name);
}

ZRStatus io_find_file(ZRExtension*, const char16_t* directory_text, int32_t directory_length,
                      const char16_t* name_text, int32_t name_length, char16_t* found,
                      int32_t capacity, int32_t* found_length) {
  fs::path directory;
  std::string name;
  const ZRStatus status = begin_look_up("zrioeFindFile", directory_text, directory_length,
                                        name_text, name_length, found_length, &directory, &name);
  if (status != ZR_OK) return status;
  // A folder that cannot be listed is no folder without the file: the look-up fails.
  std::error_code ec;
  const std::string file = zr::host::find_file_ignoring_case(directory.string(), name, &ec);
  if (ec) return map_error(ec.value(), Context::other, "zrioeFindFile", directory, nullptr);
  return give_name(file, found, capacity, found_length);
}

// The ZRIOE_KIND_* of what is at path, or -1 when nothing is there. Only lstat and stat: a FIFO
// opened to learn what it is would wait for a writer.
int32_t member_kind(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? ZRIOE_KIND_BROKEN_LINK
                                                                 : ZRIOE_KIND_CLOSED_LINK;
  }
  if (S_ISREG(st.st_mode)) return ZRIOE_KIND_FILE;
  if (S_ISDIR(st.st_mode)) return ZRIOE_KIND_DIRECTORY;
  if (S_ISFIFO(st.st_mode)) return ZRIOE_KIND_PIPE;
  if (S_ISSOCK(st.st_mode)) return ZRIOE_KIND_SOCKET;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return ZRIOE_KIND_DEVICE;
  return ZRIOE_KIND_OTHER;
}

ZRStatus io_find_member(ZRExtension*, const char16_t* directory_text, int32_t directory_length,
                        const char16_t* name_text, int32_t name_length, char16_t* found,
                        int32_t capacity, int32_t* found_length, int32_t* kind) {
  if (kind != nullptr) *kind = ZRIOE_KIND_OTHER;
  fs::path directory;
  std::string wanted;
  ZRStatus status = begin_look_up("zrioeFindMember", directory_text, directory_length, name_text,
                                  name_length, found_length, &directory, &wanted);
  if (status != ZR_OK) return status;
  // The file the table services would open comes first, so the two never disagree on a name
  // that has one.
  // A folder that cannot be listed is no folder without the member: the look-up fails.
  std::error_code ec;
  std::string name = zr::host::find_file_ignoring_case(directory.string(), wanted, &ec);
  if (ec) return map_error(ec.value(), Context::other, "zrioeFindMember", directory, nullptr);
  int32_t what = name.empty() ? member_kind(directory / wanted) : ZRIOE_KIND_FILE;
  if (name.empty() && what >= 0) name = wanted;
  if (name.empty()) {
    zr::host::list_folder(directory.string(), [&](const char* entry) {
      const std::string member = entry;
      if (::strcasecmp(member.c_str(), wanted.c_str()) != 0 || (!name.empty() && member > name))
        return;
      // Gone since the listing: as if it never was.
      const int32_t member_what = member_kind(directory / member);
      if (member_what < 0) return;
      name = member;
      what = member_what;
    }, &ec);
    if (listing_failed(ec)) {
      return map_error(ec.value(), Context::other, "zrioeFindMember", directory, nullptr);
    }
  }
  status = give_name(name, found, capacity, found_length);
  if (status == ZR_OK && kind != nullptr) *kind = what;
  return status;
}

const ZRIOEInterface kInterface = {
    sizeof(ZRIOEInterface),
    io_exists,
    io_make_directory,
    io_remove,
    io_copy,
    io_open,
    io_write,
    io_close,
    io_info,
    io_info_get_attribute,
    io_info_release,
    io_open_members,
    io_next_member,
    io_release_member,
    io_close_members,
    io_rename,
    io_find_file,
    io_find_member,
};

const void* open_extension() {
  return &kInterface;
}

// Built into the host: found by name when a module loads "zrioe".
struct Registration {
  Registration() { zr::host::register_extension({"zrioe", open_extension, nullptr}); }
} const registration;

}  // namespace

namespace zr::host {

void list_folder(const std::string& directory, const std::function<void(const char*)>& member,
                 std::error_code* error) {
  error->clear();
  struct Closer {
    void operator()(DIR* folder) const { ::closedir(folder); }
  };
  std::unique_ptr<DIR, Closer> folder(::opendir(directory.c_str()));
  if (folder == nullptr) {
    *error = std::error_code(errno, std::generic_category());
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) *error = std::error_code(errno, std::generic_category());
      return;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    member(entry->d_name);
  }
}

std::string find_file_ignoring_case(const std::string& directory, std::string_view name,
                                    std::error_code* error) {
  error->clear();
  std::error_code ec;
  const std::string wanted(name);
  if (fs::is_regular_file(fs::path(directory) / wanted, ec)) return wanted;
  std::string first;
  list_folder(directory, [&](const char* member) {
    if (::strcasecmp(member, wanted.c_str()) != 0 || (!first.empty() && member >= first)) return;
    std::error_code type_ec;
    if (fs::is_regular_file(fs::path(directory) / member, type_ec)) first = member;
  }, &ec);
  if (listing_failed(ec)) *error = ec;
  return first;
}

void fail_next_zrioe(const char* operation, ZRStatus status) {
  std::lock_guard<std::mutex> lock(failures_mutex());
  failures().push_back({operation, status});
}

void clear_zrioe_failures() {
  std::lock_guard<std::mutex> lock(failures_mutex());
  failures().clear();
}

}  // namespace zr::host
