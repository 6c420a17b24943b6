// Everything written to file descriptors 1 and 2 while it captures, caught at
// the descriptor level: stdio, iostreams and write(2) alike, whatever stream
// a library may have been pointed at.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace testsupport {

class StdStreamsCapture {
public:
    StdStreamsCapture() {
        flushAll();
        for (int i = 0; i < 2; ++i) {
            files_[i] = std::tmpfile();
            saved_[i] = dup(i + 1);
            if (!files_[i] || saved_[i] < 0 || dup2(fileno(files_[i]), i + 1) < 0) std::abort();
        }
    }
    ~StdStreamsCapture() {
        stop();
        for (FILE* file : files_) std::fclose(file);
    }
    StdStreamsCapture(const StdStreamsCapture&) = delete;
    StdStreamsCapture& operator=(const StdStreamsCapture&) = delete;

    // Puts standard output and error back; what was written stays readable.
    void stop() {
        if (stopped_) return;
        flushAll();
        for (int i = 0; i < 2; ++i) {
            dup2(saved_[i], i + 1);
            close(saved_[i]);
        }
        stopped_ = true;
    }
    std::string out() { return read(files_[0]); }
    std::string err() { return read(files_[1]); }

private:
    static void flushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    std::string read(FILE* file) {
        stop();
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    FILE* files_[2] = {};
    int saved_[2] = {-1, -1};
    bool stopped_ = false;
};

}  // namespace testsupport
