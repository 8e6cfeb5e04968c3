#include "desktop/app_mode.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "config/paths.hpp"
#include "desktop/app_files.hpp"
#include "desktop/app_tray.hpp"
#include "desktop/desktop_worker.hpp"
#include "desktop/tray_loop.hpp"
#include "util/flags.hpp"
#include "util/log.hpp"

namespace sorvendale {

Status run_app_mode(std::vector<std::string> args, bool detached, bool windowed) {
    auto flags = parse_flags(args, {}, {"background"});
    if (!flags) return flags.failure();
    const auto flag = flags->bools.find("background");
    const bool background = flag != flags->bools.end() && flag->second;

    auto config = config_path();
    if (!config) return config.failure();
    std::string log_path = open_app_log(*config, windowed || detached);
    std::string server = server_url();
    const StopToken app_stop;
    auto key = read_or_make_panel_key(*config);
    if (!key) return key.failure();
    const AppContextPtr ctx =
        make_app_context(std::move(*key), *config, std::move(log_path), std::move(server), app_stop);

    auto io = runtime();
    auto claim = run_to_completion(*io, claim_control_port(*ctx));
    if (!claim) return claim.failure();
    auto *listener = std::get_if<asio::ip::tcp::acceptor>(&*claim);
    if (listener == nullptr) return {};  // the other copy's page was opened
    log_line("Sorvendale Bridge " SORVENDALE_VERSION " app started; control page on 127.0.0.1:" +
             std::to_string(k_control_port));

    // The forwarding task is queued before the worker thread takes the runtime over, so that it
    // is never spawned on a runtime that a stopping worker has already dropped.
    TrayEvents events;
    asio::co_spawn(*io, forward_state_changes(events.proxy(), ctx), asio::detached);
    std::thread worker;
    try {
        worker = std::thread(run_desktop_worker, std::move(io), ctx, std::move(*listener), background,
                             SupervisorTiming{});
    } catch (const std::system_error &e) {
        write_stderr(std::string("fatal: cannot start the worker thread: ") + e.what() + "\n");
        std::abort();
    }
    // Also run from inside the loop when the session ends, since the process may be ended as
    // soon as the loop has answered the system.
    const auto finish = [&] {
        app_stop.cancel();
        if (worker.joinable()) worker.join();
    };
    {
        AppTrayModel model(ctx);
        run_tray_loop(model, events, finish);
    }
    finish();
    return {};
}

}  // namespace sorvendale
