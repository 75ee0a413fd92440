// Running, from the Qt event loop, the calls that worker threads hand to the
// main thread.
#pragma once

// Makes every call handed to the main thread wake the event loop, which then
// runs the queued calls. Call once, after the application object exists.
void InstallMainThreadWake();
void RemoveMainThreadWake();

// Runs the calls queued for the main thread. A failing call must not unwind
// through the event loop, which would end the program: it is reported on
// standard error and the calls behind it still run.
void DrainMainThreadQueue();
