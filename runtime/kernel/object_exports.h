#pragma once

// The kernel exports of objects, waits, threads, APCs, timers, DPCs and guest exceptions. Each
// area registers its own; RegisterObjectExports registers them all.

namespace kernel {

void RegisterObjectExports();

void RegisterSyncObjectExports();
void RegisterWaitExports();
void RegisterThreadExports();
void RegisterTimerExports();
void RegisterExceptionExports();

} // namespace kernel
