#include "host/isolate.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace KuaHost {

namespace {

constexpr size_t kKeptErrorBytes = 16384;

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool IsolationAvailable() {
    return true;
}

Isolated RunIsolated(const std::function<std::string()>& work, bool isolate, unsigned timeoutSeconds) {
    if (!isolate) return RunInProcess(work);
    int out[2];
    int err[2];
    if (pipe(out) != 0) return RunInProcess(work);
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return RunInProcess(work);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return RunInProcess(work);
    }
    if (child == 0) {
        close(out[0]);
        close(err[0]);
        dup2(err[1], STDERR_FILENO);
        close(err[1]);
        alarm(timeoutSeconds);
        int status = 0;
        try {
            WriteAll(out[1], work());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exception: %s\n", e.what());
            status = 3;
        }
        close(out[1]);
        std::fflush(stderr);
        // exit, not _exit: the exit handlers include a sanitizer's leak check.
        std::exit(status);
    }
    close(out[1]);
    close(err[1]);
    Isolated result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            if (i == 0) {
                result.output.append(buffer, static_cast<size_t>(n));
            } else if (result.errors.size() < kKeptErrorBytes) {
                result.errors.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.completed = true;
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        result.problem = signal == SIGALRM ? "timed out after " + std::to_string(timeoutSeconds) + " s"
                                           : "killed by signal " + std::to_string(signal) + " (" +
                                                 std::string(strsignal(signal)) + ")";
    } else {
        result.problem = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}

}  // namespace KuaHost
