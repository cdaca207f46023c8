// Conversion between the engine's 8-bit texts (in the thread's encoding) and the host's
// 16-bit texts.
#ifndef BELU_BASE_TEXT_H
#define BELU_BASE_TEXT_H

#include <cstddef>
#include <cstdint>

extern "C" {

char16_t* base_to_wide(const char* text, char16_t* buffer);
char* base_from_wide(const char16_t* text, size_t n, char* buffer);
// The encoding the calling thread converts with: its context's, 29 for -1, 0 without one.
int32_t base_thread_encoding(void);
// How many of the first `width` bytes of text to keep so that a cut there splits no character
// of the thread's encoding: in UTF-8 a character whose bytes do not all fit is left out; in
// Latin-1 every byte is a character. text holds at least width bytes.
size_t base_text_fit(const char* text, size_t width);
// Outside text as a message shows it: the first length bytes of text (up to a NUL, at most
// size - 1), control characters as '?', so that the message stays one journal line.
void base_text_shown(const char* text, size_t length, char* out, size_t size);
// 1 when path, turned into 16-bit text in the thread's encoding, is the same bytes again in
// UTF-8, the encoding in which the host's file and table services name files; else 0, and
// the host would look for another name than the one the file system holds.
int base_path_carried(const char* path);
}

#endif
