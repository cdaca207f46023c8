/*
 * The file extension "zrioe": files and directories of the machine, reached by 16-bit paths
 * with their length in characters.
 *
 * A module loads it with zrLoadExtension(h, u"zrioe", 5, 0) and finds this table through
 * zrExtensionInterface. Every operation that is not called on an object of the extension
 * takes the loaded extension first. Results are status codes (0 on success); the ones below
 * are the extension's answers to what the operating system reported.
 */
#ifndef ZR_ZRIOE_H
#define ZR_ZRIOE_H

#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------------------- */
#define ZRIOE_E_NOTFOUND ((ZRStatus)0x80BFE801)      /* file or directory not found */
#define ZRIOE_E_NOPERMISSION ((ZRStatus)0x80BFE803)  /* no permission */
#define ZRIOE_E_BADFLAGS ((ZRStatus)0x80BFE804)      /* invalid open flags */
#define ZRIOE_E_INUSE ((ZRStatus)0x80BFE807)         /* file or directory in use */
#define ZRIOE_E_CANNOTDELETE ((ZRStatus)0x80BFE809)  /* file cannot be deleted */
#define ZRIOE_E_NOCREATESPACE ((ZRStatus)0x80BFE80D) /* no disk space for file creation */
#define ZRIOE_E_BADHANDLE ((ZRStatus)0x80BFE80E)     /* invalid handle */
#define ZRIOE_E_BADRECFMT ((ZRStatus)0x80BFE810)     /* record format invalid for the file */
#define ZRIOE_E_NOSPACE ((ZRStatus)0x80BFE811)       /* not enough space */
#define ZRIOE_E_PATHTOOLONG ((ZRStatus)0x80BFE812)   /* longer than ZRIOE_MAXPATH_LENGTH */
#define ZRIOE_E_BADPATH ((ZRStatus)0x80BFE813)       /* path not valid */
#define ZRIOE_E_OSERROR ((ZRStatus)0x80BFE815)       /* other system error; see the journal */
#define ZRIOE_E_PATHNOTFOUND ((ZRStatus)0x80BFE816)  /* a directory of the path is missing */
#define ZRIOE_E_NOTREADY ((ZRStatus)0x80BFE817)      /* device not ready */
#define ZRIOE_E_BADMODE ((ZRStatus)0x80BFE819)       /* invalid open mode */
#define ZRIOE_E_BADRECMOD ((ZRStatus)0x80BFE81C)     /* invalid record modifier */
#define ZRIOE_E_NOTEMPTY ((ZRStatus)0x80BFE81D)      /* directory not empty */
#define ZRIOE_E_EXISTS ((ZRStatus)0x80BFE81E)        /* already exists */
#define ZRIOE_E_LOCKTYPE ((ZRStatus)0x80BFE824)      /* lock type unsupported */
#define ZRIOE_E_BADDEVICE ((ZRStatus)0x80BFE829)     /* invalid device */
#define ZRIOE_E_TOOMANYFILES ((ZRStatus)0x80BFE82B)  /* too many files open in the process */

/* The longest path the extension accepts, in characters. */
#define ZRIOE_MAXPATH_LENGTH 4095

/* ---- records -------------------------------------------------------------------------- */

/* Filled by an operation with what the system reported; pass it zeroed. */
typedef struct ZRIOEResult {
  int32_t os_error; /* the system's error number, 0 when there was none */
  int32_t reserved[7];
} ZRIOEResult;

/* Open modes. */
#define ZRIOE_MODE_WRITE 0 /* create, or truncate an existing file, for writing */

/* Open flags. */
#define ZRIOEFAILEXISTS 0x1u /* with a creating mode: fail when the file exists */

#define ZRIOE_LOCK_NONE 1      /* the only lock type offered */
#define ZRIOE_RECORD_STREAM 28 /* a file of bytes without record structure */
#define ZRIOE_RECMOD_NONE 28   /* no record modifier */
#define ZRIOE_BUFFER_DEFAULT 65536

typedef struct ZRIOEOpenParms {
  uint32_t flags;           /* 0: ZRIOEFAILEXISTS */
  uint32_t reserved0[3];    /* 4 */
  uint32_t mode;            /* 16: ZRIOE_MODE_* */
  uint32_t lock;            /* 20: ZRIOE_LOCK_NONE */
  int64_t buffer_size;      /* 24: bytes buffered before a write reaches the file */
  uint8_t reserved1[80];    /* 32 */
  uint32_t record_format;   /* 112: ZRIOE_RECORD_STREAM */
  uint32_t record_modifier; /* 116: ZRIOE_RECMOD_NONE */
  uint8_t reserved2[8];     /* 120 */
} ZRIOEOpenParms;

/* An open file (a handle of the extension). */
typedef struct ZRIOEFile ZRIOEFile;

/* Information about a path, made by zrioeInfo. */
typedef struct ZRIOEInfo ZRIOEInfo;

/* Work space zrioeInfo may use; pass it zeroed. */
typedef struct ZRIOEInfoWork {
  int64_t reserved[8];
} ZRIOEInfoWork;

/* An open listing of a directory's members. */
typedef struct ZRIOEMembers ZRIOEMembers;

/* What zrioeOpenMembers lists. */
#define ZRIOE_MEMBERS_ALL 2 /* files and directories */
/* Flag of zrioeNextMember: fill the member's information. */
#define ZRIOE_MEMBER_INFO 0x1000000u

/* File types of a member. */
#define ZRIOEInfoFileIsFile 0
#define ZRIOEInfoFileIsDir 1
#define ZRIOEInfoFileIsOther 2 /* devices, sockets, pipes */

/* What zrioeFindMember finds under a name. */
#define ZRIOE_KIND_FILE 0        /* a file, or a symbolic link to one */
#define ZRIOE_KIND_DIRECTORY 1   /* a directory, or a symbolic link to one */
#define ZRIOE_KIND_PIPE 2        /* a FIFO, or a symbolic link to one */
#define ZRIOE_KIND_SOCKET 3      /* a socket, or a symbolic link to one */
#define ZRIOE_KIND_DEVICE 4      /* a device, or a symbolic link to one */
#define ZRIOE_KIND_BROKEN_LINK 5 /* a symbolic link to nothing, or one of a loop of links */
#define ZRIOE_KIND_CLOSED_LINK 6 /* a symbolic link whose target cannot be looked at */
#define ZRIOE_KIND_OTHER 7       /* anything else */

typedef struct ZRIOEMemberInfo {
  const char16_t* membername; /* not NUL-terminated */
  int32_t membernameL;        /* characters */
  int32_t filetype;           /* ZRIOEInfoFileIs* */
} ZRIOEMemberInfo;

typedef struct ZRIOEMember {
  ZRIOEMemberInfo* info; /* NULL unless asked for with ZRIOE_MEMBER_INFO */
} ZRIOEMember;

/* ---- the extension's table ------------------------------------------------------------ */
typedef struct ZRIOEInterface {
  uint32_t size; /* bytes of this table */

  /* 0 when the path names an existing file or directory. */
  ZRStatus (*zrioeExists)(ZRExtension* ext, const char16_t* path, int32_t length, int32_t flags);
  /* Makes one directory; its parent must exist. */
  ZRStatus (*zrioeMakeDirectory)(ZRExtension* ext, const char16_t* path, int32_t length,
                                 ZRIOEResult* result);
  /* Removes a file or an empty directory (flags 1). */
  ZRStatus (*zrioeRemove)(ZRExtension* ext, const char16_t* path, int32_t length, int32_t flags,
                          ZRIOEResult* result);
  /* Copies a file; an existing destination is not replaced. */
  ZRStatus (*zrioeCopy)(ZRExtension* ext, const char16_t* source, int32_t source_length,
                        const char16_t* destination, int32_t destination_length,
                        ZRIOEResult* result);
  /* Opens a file; the status word says why when the result is NULL. */
  ZRIOEFile* (*zrioeOpen)(ZRExtension* ext, const char16_t* path, int32_t length,
                          const ZRIOEOpenParms* parms, void* reserved1, void* reserved2,
                          const char* name, ZRStatus* status, ZRIOEResult* result);
  ZRStatus (*zrioeWrite)(ZRIOEFile* file, const void* bytes, int64_t length, int32_t reserved1,
                         int32_t reserved2, int64_t* written);
  /* Writes what is buffered and closes the file; the handle is gone afterwards. */
  ZRStatus (*zrioeClose)(ZRIOEFile* file);

  /* Information about a path, allocated from pool (NULL: the extension's own memory). */
  ZRIOEInfo* (*zrioeInfo)(ZRExtension* ext, ZRPool* pool, const char16_t* path, int32_t length,
                          ZRStatus* status, ZRIOEInfoWork* work);
  /* An attribute by its 16-bit name ("FILESIZE": the size in bytes, int64); name_bytes is
   * the name's size in bytes. ZR_E_NOTFOUND when the information has no such attribute. */
  ZRStatus (*zrioeInfoGetAttribute)(ZRIOEInfo* info, const char16_t* name, int32_t name_bytes,
                                    void* value, int64_t* bytes);
  void (*zrioeInfoRelease)(ZRIOEInfo* info);

  /* Lists a directory (kind ZRIOE_MEMBERS_ALL); *count receives the number of members. */
  ZRIOEMembers* (*zrioeOpenMembers)(ZRExtension* ext, const char16_t* path, int32_t length,
                                    int32_t reserved1, int32_t kind, int64_t* count,
                                    ZRStatus* status, int32_t reserved2);
  /* The next member, or NULL after the last. */
  ZRIOEMember* (*zrioeNextMember)(ZRIOEMembers* members, uint32_t flags, int32_t reserved1,
                                  int32_t reserved2);
  void (*zrioeReleaseMember)(ZRIOEMembers* members, ZRIOEMember* member);
  ZRStatus (*zrioeCloseMembers)(ZRIOEMembers* members);

  /* Renames a file; an existing destination is replaced in one step, so that the name always
   * gives either the old file or the new one. Both paths must be on the same file system. */
  ZRStatus (*zrioeRename)(ZRExtension* ext, const char16_t* source, int32_t source_length,
                          const char16_t* destination, int32_t destination_length,
                          ZRIOEResult* result);

  /* Finds a file of a directory by a name matched without regard to case:
   * the name itself when it is a file there, else the first such file in name order. found
   * receives its name (NUL-terminated) and *found_length its length in characters; ZRIOE_E_NOSPACE
   * when it does not fit capacity characters and the terminator, ZRIOE_E_NOTFOUND when there
   * is none. A directory that cannot be listed (no descriptor left, no permission) fails with
   * the status of the cause (ZRIOE_E_TOOMANYFILES, ZRIOE_E_NOPERMISSION, ...), never
   * ZRIOE_E_NOTFOUND: the file may be there. Table files are found this way by every reader and
   * writer of tables. */
  ZRStatus (*zrioeFindFile)(ZRExtension* ext, const char16_t* directory, int32_t directory_length,
                            const char16_t* name, int32_t name_length, char16_t* found,
                            int32_t capacity, int32_t* found_length);

  /* Finds what a directory holds under a name matched without regard to case, of any kind:
   * the file zrioeFindFile finds when there is one; else the name itself when anything is
   * there under it (a symbolic link that leads nowhere too); else the first member of that
   * name in name order. found and *found_length as for zrioeFindFile; *kind receives the
   * ZRIOE_KIND_* of what was found. Nothing is opened: a FIFO found is not read. A directory
   * that cannot be listed fails as for zrioeFindFile. */
  ZRStatus (*zrioeFindMember)(ZRExtension* ext, const char16_t* directory, int32_t directory_length,
                              const char16_t* name, int32_t name_length, char16_t* found,
                              int32_t capacity, int32_t* found_length, int32_t* kind);
} ZRIOEInterface;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ZRIOEResult) == 32, "the result record is 32 bytes");
static_assert(offsetof(ZRIOEOpenParms, mode) == 16 && offsetof(ZRIOEOpenParms, lock) == 20 &&
                  offsetof(ZRIOEOpenParms, buffer_size) == 24 &&
                  offsetof(ZRIOEOpenParms, record_format) == 112 &&
                  offsetof(ZRIOEOpenParms, record_modifier) == 116,
              "open parameters keep their byte offsets");

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace zr::host {

/* Calls member with the name of each entry of the folder but "." and "..", in the order the
 * system lists them; *error receives why the folder could not be listed. The file system
 * library's listing ends the program when memory runs out inside it; this one lets the
 * exception (std::bad_alloc) reach the caller, with the folder closed. */
ZR_EXPORT void list_folder(const std::string& directory,
                           const std::function<void(const char* name)>& member,
                           std::error_code* error);

/* What zrioeFindFile does, for the host's own table services: the member's name, or an empty
 * text when there is none. A folder that cannot be listed (no descriptor left, no permission)
 * is no folder without the file: *error receives why, and the name is empty; a folder that is
 * not there holds nothing, and is no error. */
ZR_EXPORT std::string find_file_ignoring_case(const std::string& directory, std::string_view name,
                                              std::error_code* error);

/* Test hook of the host library (modules never call it): the next call of the named
 * operation ("zrioeOpen", "zrioeMakeDirectory", "zrioeRename", ...) fails with status and does
 * nothing else. Calls queue up; clear_zrioe_failures() drops those not yet used. */
ZR_EXPORT void fail_next_zrioe(const char* operation, ZRStatus status);
ZR_EXPORT void clear_zrioe_failures();

}  // namespace zr::host
#endif

#endif /* ZR_ZRIOE_H */
