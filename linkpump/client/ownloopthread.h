#pragma once

// A thread of the library's own that runs an event loop, for callers whose
// thread runs none (a plain C or ctypes caller): objects moved to it do
// their work there. Made on first use; stopped when the library unloads.

class QObject;
class QThread;

namespace ownloop {

// The thread whose event loop serves objects of the calling thread: the
// calling thread itself when it has an event dispatcher, else the library's
// own thread.
QThread* serving();

}  // namespace ownloop
