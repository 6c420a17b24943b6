// What is worth telling about a call that did not fail: a texture file that is
// not there, a face left out, contour tracing that gave up on a shape, a record
// ignored. The libraries never print; a call that has something to tell hands
// back diagnostics with its result, and the program decides what to show.
//
//   for (const morun::Diagnostic& d : loaded.diagnostics)
//       std::fprintf(stderr, "%s: %s\n", d.place.c_str(), d.detail.c_str());
#pragma once

#include <string>
#include <vector>

namespace morun {

enum class DiagnosticKind {
    FileNotFound,  // a file the input names (a texture) is not there
    BadFile,       // a file the input names cannot be read, or not as needed
    Skipped,       // part of the input left out (a face, an object, a record)
    GaveUp,        // a step stopped early on this input (contour tracing)
    LimitReached,  // a cap was reached; what lies past it was left out
};

struct Diagnostic {
    DiagnosticKind kind = DiagnosticKind::Skipped;
    std::string place;   // the file, or the place in it or in the frame
    std::string detail;  // one line in plain English
};

using Diagnostics = std::vector<Diagnostic>;

}  // namespace morun
