// Captures what the process writes to its standard output and standard error
// (file descriptors 1 and 2, so printf, std::cerr, consolePrintf and any
// library's writes alike) while it is alive.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

class OutputCapture {
public:
    OutputCapture() : file_(std::tmpfile()) {
        if (!file_) std::abort();
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        if (savedOut_ < 0 || savedErr_ < 0 || dup2(fileno(file_), 1) < 0 ||
            dup2(fileno(file_), 2) < 0)
            std::abort();
    }
    ~OutputCapture() {
        restore();
        std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Everything written so far; the capture ends here.
    std::string text() {
        restore();
        std::string s;
        std::rewind(file_);
        for (int ch; (ch = std::fgetc(file_)) != EOF;) s += static_cast<char>(ch);
        return s;
    }

private:
    void restore() {
        if (savedOut_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, 1);
        dup2(savedErr_, 2);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }
    FILE* file_;
    int savedOut_ = -1, savedErr_ = -1;
};

}  // namespace testsupport
