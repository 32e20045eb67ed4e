/*
 * Replaces Xlib's process-wide error handler with one that only adds to an atomic count, which is
 * never reset.
 */
#include "support/XErrorSupport.h"

#include <X11/Xlib.h>

#include <atomic>

namespace {

std::atomic<int> g_errors{0};

int countError(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

}  // namespace

namespace testsupport {

void tolerateXErrors() { XSetErrorHandler(countError); }

int xErrorCount() { return g_errors.load(); }

}  // namespace testsupport
