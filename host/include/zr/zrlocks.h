/* The locks SQLite's programs take on a table file and on its write-ahead log index, and how
 * long a program that replaces a table file waits for another to let go of them: zr import and
 * the engine's publication of result tables follow the same rule. */
#ifndef ZR_ZRLOCKS_H
#define ZR_ZRLOCKS_H

#include <fcntl.h>
#include <sys/types.h>

/* On a table file (SQLite's unix VFS): the pending byte at 1 GB, the reserved byte after it and
 * 510 bytes of shared locks. A reader holds a read lock on the shared bytes (and, as it begins,
 * on the pending byte); a writer a write lock on the reserved byte, then the pending byte, then
 * the shared bytes as it commits. */
#define ZR_TABLE_PENDING_BYTE ((off_t)0x40000000)
#define ZR_TABLE_RESERVED_BYTE (ZR_TABLE_PENDING_BYTE + 1)
#define ZR_TABLE_SHARED_FIRST (ZR_TABLE_PENDING_BYTE + 2)
#define ZR_TABLE_SHARED_SIZE ((off_t)510)
#define ZR_TABLE_LOCK_BYTES (2 + ZR_TABLE_SHARED_SIZE)
/* On a write-ahead log index: the byte every connection that has the table open in that mode
 * holds a read lock on (the unix VFS's "dead man switch"). */
#define ZR_SHM_DEAD_MAN_SWITCH ((off_t)128)
/* How long a replacement waits for another program to let go of the table it replaces: long
 * enough for a reader's query or a short write to end, short enough that a program that keeps
 * the table is named at once. */
#define ZR_TABLE_HOLD_WAIT_SECONDS 2

/* Whether a program holds a write lock on a table file's pending or reserved byte, as fcntl
 * command (F_GETLK, F_OFD_GETLK) tells it on fd: that program writes the table; *holder is its
 * lock. A reader holds the pending byte for a moment, with a read lock, as it begins. */
static inline int zr_table_writer(int fd, int command, struct flock* holder) {
  struct flock lock;
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = ZR_TABLE_PENDING_BYTE;
  lock.l_len = 2;
  lock.l_pid = 0;
  if (fcntl(fd, command, &lock) != 0 || lock.l_type != F_WRLCK) return 0;
  *holder = lock;
  return 1;
}

#endif
