#pragma once

// Runs a check as an ordinary user: root may write any file, so a refusal that rests on permissions
// is only seen by a user without privileges. The body runs in a forked child that, when the test runs
// as root, becomes the user nobody (65534); its answer is the child's exit code.

#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace OrdinaryUser {

// The body's answer (0 to 255), 255 when the child could not become nobody, -1 when it did not end
// by itself.
inline int run(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(255);
        ::_exit(body() & 0xff);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace OrdinaryUser
