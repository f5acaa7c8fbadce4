/*
 * Starts a program in the conditions a ChildLaunch describes and collects its output and exit
 * code, with time limits on the waits. StartChild forks and hands back a Child; ReadUntil and
 * FinishChild both pull output through ReadSome, which appends to child.output and sets outputFd
 * to -1 at the end of the output. Between the two a test can wait for a text, send a signal or
 * feed a FIFO. FinishChild comes last, since it reaps the process.
 */
#include "support/processes.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tarno::fixture {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there within `wait`; false at the end of the output.
bool ReadSome(Child& child, std::chrono::milliseconds wait) {
    if (child.outputFd < 0) return false;
    pollfd ready{child.outputFd, POLLIN, 0};
    const int got = ::poll(&ready, 1, static_cast<int>(wait.count()));
    // A timeout and an interrupted poll both count as "not ended": the caller checks its own time
    // limit and asks again.
    if (got <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(child.outputFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        ::close(child.outputFd);
        child.outputFd = -1;
        return false;
    }
    child.output.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::string HeldTarnoBinary() { return TARNO_HELD_BINARY; }

Child StartChild(const ChildLaunch& launch) {
    int pipeFds[2] = {-1, -1};
    if (launch.output != StandardOutput::Closed && ::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // With the read end closed before the fork, no process holds it, so the child's first write
    // meets SIGPIPE, or EPIPE where that signal is ignored.
    if (launch.output == StandardOutput::BrokenPipe) {
        ::close(pipeFds[0]);
        pipeFds[0] = -1;
    }

    // The child gets this PATH and the launch's variables, nothing else of the test's environment.
    // The pointers are taken once each vector is complete, since growing it could move the
    // strings.
    std::vector<std::string> envText{"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : launch.environment) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{launch.binary.empty() ? TarnoBinary() : launch.binary};
    argText.insert(argText.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The program must meet the signals as a shell would start it.
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Must follow the reset to defaults above, which would undo it; an ignored signal stays
        // ignored across execve.
        for (const int ignored : launch.ignoredSignals) ::signal(ignored, SIG_IGN);
        if (launch.output == StandardOutput::Closed) {
            ::close(1);
        } else {
            if (pipeFds[0] >= 0) ::close(pipeFds[0]);
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[1]);
        }
        if (launch.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (launch.openFilesLimit) {
            // Only the standard descriptors count against it.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            const rlimit limit{*launch.openFilesLimit, *launch.openFilesLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        // The user ID goes last: once root is given up, setgroups and setgid would be refused. The
        // chdir comes after it, so this user must be able to enter workDir.
        if (launch.user) {
            if (::setgroups(launch.groups.size(), launch.groups.data()) != 0 || ::setgid(launch.user->second) != 0 ||
                ::setuid(launch.user->first) != 0) {
                ::_exit(126);
            }
        }
        if (::chdir(launch.workDir.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Child child;
    child.pid = pid;
    // If the test kept this write end open, its reads would never meet the end of the output.
    if (launch.output != StandardOutput::Closed) ::close(pipeFds[1]);
    child.outputFd = pipeFds[0];
    return child;
}

bool ReadUntil(Child& child, std::string_view text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (child.output.find(text) == std::string::npos) {
        if (Clock::now() > end || !ReadSome(child, std::chrono::milliseconds(100))) {
            return child.output.find(text) != std::string::npos;
        }
    }
    return true;
}

RunResult FinishChild(Child& child, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    RunResult result;
    int status = 0;
    for (;;) {
        // Output is read before the child is waited for, so that a child with much to write
        // doesn't block on a full pipe.
        while (ReadSome(child, std::chrono::milliseconds(50))) {
            if (Clock::now() > end) break;
        }
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) break;
        if (Clock::now() > end) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            result.exitCode = -1;
            result.output = child.output;
            return result;
        }
        // Without a pipe ReadSome returns at once, and this pause keeps the loop from spinning.
        if (child.outputFd < 0) ::usleep(10000);
    }
    while (ReadSome(child, std::chrono::milliseconds(0))) {
    }
    if (child.outputFd >= 0) ::close(child.outputFd);
    child.outputFd = -1;
    // A child ended by a signal gives 128 plus the signal's number, as a shell reports it: SIGTERM
    // (15) gives 143.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = child.output;
    return result;
}

RunResult RunChild(const ChildLaunch& launch) {
    Child child = StartChild(launch);
    return FinishChild(child);
}

void CloseOutput(Child& child) {
    if (child.outputFd >= 0) ::close(child.outputFd);
    child.outputFd = -1;
}

bool FeedFifo(const std::filesystem::path& fifo, const std::vector<std::uint8_t>& bytes, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    int fd;
    // Non-blocking, so that a child that never opens the FIFO can't hang the test.
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // ENXIO means that no reader has the FIFO open yet, the one error worth waiting out;
        // others, such as a missing file, fail at once.
        if (errno != ENXIO || Clock::now() > end) return false;
        ::usleep(10000);
    }
    ::fcntl(fd, F_SETFL, 0);
    // The descriptor blocks again from here, so bytes beyond the pipe's capacity wait for the
    // reader. With no bytes the loop is skipped and the result is true: the open and close alone
    // release a held child.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
    return done == bytes.size();
}

bool RunningAsRoot() { return ::geteuid() == 0; }

std::optional<std::pair<uid_t, gid_t>> UnprivilegedUser() {
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) return std::nullopt;
    return std::pair<uid_t, gid_t>{entry->pw_uid, entry->pw_gid};
}

void HandOver(const std::filesystem::path& folder, std::pair<uid_t, gid_t> user) {
    // lchown changes a symbolic link itself, not its target, which may lie outside the folder.
    if (::lchown(folder.c_str(), user.first, user.second) != 0) throw std::runtime_error("chown failed");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), user.first, user.second) != 0) throw std::runtime_error("chown failed");
    }
}

}  // namespace tarno::fixture
