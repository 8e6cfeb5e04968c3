#pragma once
// The process's standard streams, made safe to write to before anything else runs.

namespace sorvendale::platform {

// A standard stream that is closed at start is opened on the null device, so that no file or
// socket opened later takes its number and receives what is meant for the stream; writing to a
// closed pipe fails that write instead of ending the process. Call once, first thing in main.
void prepare_std_streams();

}  // namespace sorvendale::platform
