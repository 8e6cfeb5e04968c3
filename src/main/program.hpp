#pragma once
// Entry of both programs: the argument prelude of the build, dispatch and exit codes.

namespace sorvendale {

enum class BuildKind { console, windowed };

int program_main(int argc, char **argv, BuildKind kind);

}  // namespace sorvendale
