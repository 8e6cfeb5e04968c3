/*
 * Takes the process from raw arguments to an exit code. program_main prepares the standard streams
 * and OpenSSL, lets apply_prelude settle the command word and passes the rest to dispatch. That
 * answers version and help itself and sends other words to the installer, the app mode or a
 * command run on its own io_context. The code is 0 for success, 1 for a failure and 2 when there
 * is no command word.
 */
#include "main/program.hpp"

#include <openssl/ssl.h>

#include <exception>
#include <string>
#include <vector>

#include "desktop/app_mode.hpp"
#include "main/commands.hpp"
#include "main/installer.hpp"
#include "main/prelude.hpp"
#include "main/usage.hpp"
#include "platform/cmdline.hpp"
#include "platform/console.hpp"
#include "platform/std_streams.hpp"
#include "util/log.hpp"
#include "util/output.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

// A command missing from this list does not reach run_command: dispatch reports it as unknown.
bool is_command_word(const std::string &word) {
    for (const char *command : {"pair", "run", "connect", "doctor", "test-send", "service", "unpair"}) {
        if (word == command) return true;
    }
    return false;
}

int exit_with(const Status &status) {
    if (status) return 0;
    write_stderr("error: " + status.error() + "\n");
    return 1;
}

// One runtime lives for the command only; the error is reported after it is gone.
int run_console_command(std::string word, std::vector<std::string> args) {
    std::unique_ptr<asio::io_context> io;
    try {
        io = runtime();
    } catch (const std::exception &e) {
        write_stderr(std::string("error: cannot build the asynchronous runtime: ") + e.what() + "\n");
        return 1;
    }
    Status status;
    // A thrown error becomes a Status here, so it takes the same way out as a returned one: reset
    // the runtime, then print.
    try {
        status = run_to_completion(*io, run_command(std::move(word), std::move(args)));
    } catch (const std::exception &e) {
        status = fail(e.what());
    }
    // Destroying the io_context also destroys handlers still queued in it, so nothing the command
    // left there can run once exit_with writes.
    io.reset();
    return exit_with(status);
}

int dispatch(const std::string &word, std::vector<std::string> rest, bool detached) {
    if (word == "version" || word == "--version" || word == "-v") {
        write_stdout("sorvendale " SORVENDALE_VERSION "\n");
        return 0;
    }
    if (word == "help" || word == "--help" || word == "-h") {
        write_stdout(usage_text());
        return 0;
    }
    if (word == "_installer") return exit_with(run_installer(rest));
    if (word == "app") return exit_with(run_app_mode(std::move(rest), detached));
    if (is_command_word(word)) return run_console_command(word, std::move(rest));
    return exit_with(fail("unknown command " + quote(word) + " (try `sorvendale help`)"));
}

}  // namespace

int program_main(int argc, char **argv, BuildKind kind) {
    platform::prepare_std_streams();
    // The TLS client's process-wide library state; initialising twice is harmless.
    OPENSSL_init_ssl(0, nullptr);

    auto args = platform::command_line_args(argc, argv);
    if (!args) return exit_with(args.failure());
    Prelude prelude = apply_prelude(std::move(*args), kind, platform::release_own_console);
    // No word is left, for example, when the console build starts bare and release_own_console
    // returned false. Usage then goes to standard error, unlike `help`, which writes it to
    // standard output.
    if (prelude.args.size() < 2) {
        write_stderr(usage_text());
        return 2;
    }
    // The size check above makes begin() + 2 valid: {sorvendale, pair, CODE} gives the word pair
    // and the rest {CODE}.
    std::vector<std::string> rest(prelude.args.begin() + 2, prelude.args.end());
    try {
        return dispatch(prelude.args[1], std::move(rest), prelude.detached);
    } catch (const std::exception &e) {
        return exit_with(fail(e.what()));
    }
}

}  // namespace sorvendale
