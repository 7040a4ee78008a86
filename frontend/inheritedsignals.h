#pragma once

#include <csignal>

namespace gleanwell {

// Sets a handler for a signal unless the program was started with that
// signal ignored: a run under nohup keeps ignoring SIGHUP, and a script's
// background job keeps ignoring the terminal's SIGINT and SIGQUIT.
inline void catchUnlessIgnored(int sig, void (*handler)(int))
{
    struct sigaction current = {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        return;
    std::signal(sig, handler);
}

} // namespace gleanwell
