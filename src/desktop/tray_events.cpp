/*
 * Carries events from many threads to the one loop that handles them. Proxies and the loop share
 * the channel through a shared_ptr, so a proxy that outlives the loop still finds a valid, closed
 * channel. A sender queues under the mutex and signals; the loop then takes the whole queue at
 * once.
 */
#include "desktop/tray_events.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace sorvendale {

namespace detail {
struct TrayChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<UserEvent> queue;
    std::function<void()> wake;
    bool wake_pending = false;
    bool closed = false;
};
}  // namespace detail

void TrayProxy::send(UserEvent event) const {
    auto &ch = *channel_;
    std::lock_guard lock(ch.mutex);
    if (ch.closed) return;
    ch.queue.push_back(std::move(event));
    // Three sends before a take cause one wake, as the flag stays set until the queue is taken.
    if (ch.wake && !ch.wake_pending) {
        ch.wake_pending = true;
        ch.wake();
    }
    ch.ready.notify_one();
}

void forward_menu_event(const TrayProxy &proxy, std::string item_id) {
    proxy.send(UserEvent::menu(std::move(item_id)));
}

TrayEvents::TrayEvents() : channel_(std::make_shared<detail::TrayChannel>()) {}

TrayEvents::~TrayEvents() { close(); }

TrayProxy TrayEvents::proxy() const { return TrayProxy(channel_); }

// Events queued earlier do not call the new wake, so the caller must drain them itself.
void TrayEvents::attach(std::function<void()> wake) {
    std::lock_guard lock(channel_->mutex);
    channel_->wake = std::move(wake);
    channel_->wake_pending = false;
}

std::vector<UserEvent> TrayEvents::take() {
    std::lock_guard lock(channel_->mutex);
    channel_->wake_pending = false;
    return std::exchange(channel_->queue, {});
}

std::vector<UserEvent> TrayEvents::wait_take() {
    std::unique_lock lock(channel_->mutex);
    channel_->ready.wait(lock, [&] { return !channel_->queue.empty() || channel_->closed; });
    channel_->wake_pending = false;
    return std::exchange(channel_->queue, {});
}

// As send calls wake under this same lock, no wake runs once this returns, and what it captured
// may be destroyed.
void TrayEvents::close() {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->wake = nullptr;
    channel_->queue.clear();
}

}  // namespace sorvendale
