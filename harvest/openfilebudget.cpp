#include "openfilebudget.h"

#include <algorithm>

#include <dirent.h>
#include <sys/resource.h>

namespace gleanwell {

namespace {

constexpr long kFilesPerJob = 6 + long(OpenFileBudget::kKeptPerJob);
// Open files kept for everything else: the list, the output, the libraries.
constexpr long kFilesKept = 24;

// Open files, or more: a thread waiting in accept() holds a number that no
// listing shows, so the lowest free number counts too.
long openFileCount()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    const long lowestFree = ::dirfd(dir);
    long count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return std::max(count - 1, lowestFree); // less the listing's own
}

} // namespace

void OpenFileBudget::raiseLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int OpenFileBudget::jobsAllowed(int wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const long spare = long(limit.rlim_cur) - openFileCount() - kFilesKept;
    return int(std::clamp<long>(spare / kFilesPerJob, 0, long(wanted)));
}

QString OpenFileBudget::tooFewText()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return QStringLiteral("too few open files are allowed for a download (the limit is %1, and one "
                          "download needs about %2 more than are open; raise it with ulimit -n)")
            .arg(qulonglong(limit.rlim_cur))
            .arg(openFileCount() + kFilesKept + kFilesPerJob - long(limit.rlim_cur));
}

} // namespace gleanwell
