// The message table of group zrbelua.
#ifndef BELU_MESSAGES_MESSAGE_TABLE_H
#define BELU_MESSAGES_MESSAGE_TABLE_H

constexpr int kMessageCount = 80;

extern const char16_t* const kMessageTexts[kMessageCount + 1];
extern const char* const kMessageSignatures[kMessageCount + 1];

#endif
