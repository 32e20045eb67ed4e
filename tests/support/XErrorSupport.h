#pragma once
// Windows of the framework on the virtual X server in a test executable. A program started as
// an application gets the framework's X error handler, which logs and goes on; a test
// executable is no such application, so Xlib's default handler would end the process at the
// first harmless error (the virtual server runs without a window manager, so the window-type
// atoms a new window asks for do not exist). Call before the first window is made.
namespace testsupport {

// Installs a handler that counts X errors and goes on, as the framework's own does.
void tolerateXErrors();
// X errors seen since the handler was installed.
int xErrorCount();

}  // namespace testsupport
