// Build-time default frame pixel format: the capture layer hands out 4-byte
// pixels in the byte order blue, green, red, alpha (video/video.h). Private to
// argl/.
#pragma once

#include <GL/gl.h>

#include <cstdint>

constexpr GLenum kArglInternalFormat = GL_RGBA;
constexpr GLenum kArglPixelFormat = GL_BGRA_EXT;
constexpr GLenum kArglPixelType = GL_UNSIGNED_BYTE;

// OpenGL takes BGRA pixels from version 1.2 on, or earlier with this extension.
constexpr uint16_t kArglPixelFormatMinVersion = 0x120;
constexpr const char kArglPixelFormatExtension[] = "GL_EXT_bgra";
