#pragma once

#include <QString>

namespace gleanwell {

// The open files a harvest may use: each job of a run holds a few at once
// (its share of the transfer loop's wake-up handle, a socket and the
// connections it keeps, a name look-up), and the program keeps some for
// everything else. A run gets no more jobs than the files allow, so that it
// never fails half-way for want of one.
class OpenFileBudget final
{
public:
    // Idle connections one job may keep, for the next pages of their hosts.
    static constexpr int kKeptPerJob = 2;

    // Raises the soft limit of open files to the hard limit.
    static void raiseLimit();
    // How many of `wanted` jobs the open files the program may still open allow.
    static int jobsAllowed(int wanted);
    // Why not even one job fits, with what to do about it.
    static QString tooFewText();
};

} // namespace gleanwell
