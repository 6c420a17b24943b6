// Programs under test that keep running: start one, wait for it with a limit,
// and a private Xvfb server for end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

class Process {
public:
    // Starts `args` in `workingDir` with extra environment entries ("NAME=value");
    // standard output and error go to files read by out() and err().
    Process(const std::vector<std::string>& args, const std::string& workingDir,
            const std::vector<std::string>& extraEnv = {}) {
        outPath_ = capture_.file("out");
        errPath_ = capture_.file("err");
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
            for (const auto& entry : extraEnv) putenv(const_cast<char*>(entry.c_str()));
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Process() {
        if (running()) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (exited_ || pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) record(status);
        return !exited_;
    }
    // The exit status, or -1 when it has not exited within `limitMs` (it is then
    // killed) or did not exit normally.
    int wait(int limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (running() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (running()) {
            kill(-pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            exited_ = true;
            return -1;
        }
        return exitCode_;
    }
    std::string out() const { return readText(outPath_); }
    std::string err() const { return readText(errPath_); }

private:
    void record(int status) {
        exited_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    TempDir capture_;
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
};

// A private X server with one screen of width x height at 24 bits; display()
// is ":N" for the DISPLAY variable, empty when it did not start.
class XvfbServer {
public:
    XvfbServer(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

    // Runs an X client (xdotool, xprop, ...) against this server.
    CommandResult run(std::vector<std::string> args) const {
        std::vector<std::string> command = {"/usr/bin/env", "DISPLAY=" + display_};
        command.insert(command.end(), args.begin(), args.end());
        return runCommand(command);
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testsupport
