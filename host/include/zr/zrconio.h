/*
 * The console extension "zrconio": the output of journals that write to the process's console
 * (standard output), such as the journal an engine worker thread opens for its messages.
 *
 * A module loads it with zrLoadExtension(h, u"zrconio", 7, 0) and names the extension as the
 * output of the attributes handed to zrJournalCreate. The journal formats texts and message
 * texts as every host journal does (a message id of a catalog group is looked up in that
 * group's catalog and formatted by the message's signature) and writes its lines through the
 * interface below. Lines of all console journals and of the default journal keep their order.
 */
#ifndef ZR_ZRCONIO_H
#define ZR_ZRCONIO_H

#include <zr/zr.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRCONIOInterface {
  uint32_t size; /* bytes of this table */
  /* Writes count characters of text as one line (a newline is added). */
  ZRStatus (*zrconioWriteLine)(const char16_t* text, int32_t count);
  /* Pushes out what was written. */
  ZRStatus (*zrconioFlush)(void);
} ZRCONIOInterface;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZR_ZRCONIO_H */
