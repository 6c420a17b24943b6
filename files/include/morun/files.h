// Opening the files the programs read whole: calibrations, patterns, models,
// textures, capture configs, scene files and pictures. Each must be a regular
// file. The open never blocks: a FIFO or a device given by mistake is refused
// instead of waiting forever for a writer.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Opens `path` for reading ("r" or "rb") when it is a regular file. Otherwise
// null, with `*reason` (when not null) set to a short static text that follows
// the path in a message: "no such file", "is a directory", "is a FIFO",
// "is a device", "is a socket", or the system's reason.
FILE* fileOpenRegular(const char* path, const char* mode, const char** reason);

// What a file of `mode` (st_mode) is, for a message when it is not a regular
// file: "is a directory", "is a FIFO", "is a device", "is a socket".
const char* fileKindText(mode_t mode);
