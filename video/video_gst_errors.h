// GStreamer's reports as VideoError, for the capture and the writer.
#pragma once

#include <gst/gst.h>

#include "morun/video.h"

// An error message from a bus: its text, debug string and the element that posted it.
VideoError videoErrorFromBusMessage(GstMessage* message);

// A failed gst_parse_launch_full: its text (or `fallback`), and the first
// element the description names that is not installed, with its package.
VideoError videoErrorFromParse(const GError* error, GstParseContext* context, const char* fallback);
