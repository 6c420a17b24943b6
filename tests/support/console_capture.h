// Captures what the library prints through consolePrintf while it is alive.
#pragma once

#include <cstdio>
#include <string>

#include "morun/console.h"

namespace testsupport {

class ConsoleCapture {
public:
    ConsoleCapture() : file_(std::tmpfile()) { consoleSetStream(file_); }
    ~ConsoleCapture() {
        consoleSetStream(nullptr);
        std::fclose(file_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Everything printed so far.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        for (int ch; (ch = std::fgetc(file_)) != EOF;) s += static_cast<char>(ch);
        return s;
    }

private:
    FILE* file_;
};

}  // namespace testsupport
