// Console messages. Every message is kept in the source as UTF-8 and written
// in the encoding of the user's locale: CP932 when the LC_CTYPE codeset is
// CP932 / Shift_JIS, UTF-8 otherwise.
//
// Only LC_CTYPE is taken from the environment: LC_NUMERIC stays "C" so that
// "%f" parsing of model files is not broken by decimal-comma locales.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

enum class ConsoleCodeset { kUtf8, kCp932 };

// Codeset of a name as nl_langinfo(CODESET) reports it ("UTF-8", "SHIFT_JIS", ...).
ConsoleCodeset consoleCodesetFromName(const char* name);

// `utf8` in `codeset`. A character CP932 cannot hold becomes '?', and so does
// each byte of malformed UTF-8.
std::string consoleEncode(std::string_view utf8, ConsoleCodeset codeset);

// setlocale(LC_CTYPE, "") and remembers the codeset it gives.
void consoleInit();

// Where messages go: standard output for the viewer (the default), standard
// error for the tools, whose standard output carries data.
void consoleSetStream(FILE* stream);

// printf with a UTF-8 format and arguments, written in the console's encoding.
void consolePrintf(const char* utf8Format, ...) __attribute__((format(printf, 1, 2)));
