// Files and directories through the host's file extension "zrioe". Failures of the extension
// are told on standard output and answered with 0, NULL or -1; broken preconditions end the
// unit of work.
#ifndef BELU_BASE_FILES_H
#define BELU_BASE_FILES_H

#include <zr/zrioe.h>

#include <cstddef>
#include <cstdint>

extern "C" {

struct Base_Dir_Member {
  char member_name[128];  // NUL-terminated, in the thread's encoding
  int32_t is_directory;
};

struct Base_Dir_Iterator {
  int32_t has_next;  // 1 while a member remains to be returned
  Base_Dir_Member* (*next_fn)(Base_Dir_Iterator* iterator);
  ZRIOEMembers* members;  // NULL once the listing is read to its end and closed
  Base_Dir_Member current;
  Base_Dir_Member next;  // read ahead
};

int base_file_exists(const char* path);
int base_make_dirs(const char* directory, const char* relative_path);
int base_make_dir(int n, const char* first, ...);
int base_remove(const char* directory, const char* name);
int base_copy_file(const char* src_directory, const char* src_filename, const char* dst_directory,
                   const char* dst_filename);
// The system's error number of this thread's last base_copy_file or base_rename_file, when it
// failed for one (as the file extension told it); 0 when it succeeded or failed otherwise.
int base_last_transfer_error(void);
// Moves a file to its new name, replacing a file of that name in one step.
int base_rename_file(const char* src_directory, const char* src_filename, const char* dst_directory,
                     const char* dst_filename);
// The file of directory named name without regard to case (name itself
// first, else the first such file in name order): 1 with its name in found (when found is not
// NULL; capacity bytes with the terminator), 0 when there is none, and -1 when the directory
// could not be looked in (no descriptor left, no permission: the file may be there), with the
// cause in *why (when why is not NULL). Reports nothing.
int base_find_file(const char* directory, const char* name, char* found, size_t capacity,
                   const char** why);
// What directory holds under name without regard to case, of any kind (a folder, a FIFO, a
// symbolic link that leads nowhere, ...): a file first, as base_find_file finds it, else name
// itself, else the first such member in name order. 1 with its name in found as base_find_file
// and its ZRIOE_KIND_* in *kind, 0 when nothing is there, -1 as base_find_file. Nothing is
// opened; reports nothing.
int base_find_member(const char* directory, const char* name, char* found, size_t capacity,
                     int32_t* kind, const char** why);
ZRIOEFile* base_open_file(const char* path, int32_t mode);
int64_t base_get_file_size(const char* path);
void base_close_file(ZRIOEFile* file);
void base_dir_iterator_init(Base_Dir_Iterator* iterator, const char* directory);
Base_Dir_Member* base_dir_iterator_next(Base_Dir_Iterator* iterator);
}

#endif
