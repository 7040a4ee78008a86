/*
 * Lets Qt handle the events already pending, or sleeps until more of them arrive.
 */
#include "toolkit.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace gleanwell {

void Toolkit::pumpEvents()
{
    QCoreApplication::processEvents();
}

void Toolkit::waitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace gleanwell
