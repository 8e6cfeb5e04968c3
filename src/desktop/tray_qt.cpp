#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <clocale>
#include <map>
#include <memory>
#include <optional>

#include "desktop/tray_gui.hpp"
#include "desktop/tray_handler.hpp"
#include "desktop/tray_icons.hpp"

namespace sorvendale {
namespace {

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// An icon made from the matching image, or none when the platform refuses to make it.
std::optional<QIcon> tray_icon_image(bool connected) {
    const TrayIconPixels &pixels = tray_icon_pixels(connected);
    const QImage image(pixels.data(), tray_icon_size, tray_icon_size, qsizetype{tray_icon_size} * 4,
                       QImage::Format_RGBA8888);
    const QPixmap pixmap = QPixmap::fromImage(image.copy());
    if (pixmap.isNull()) return std::nullopt;
    return QIcon(pixmap);
}

// Offscreen and minimal platforms have no notification area, now or later.
bool platform_has_tray() {
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

class QtTrayView final : public TrayView {
public:
    QtTrayView(QMenu &menu, std::map<std::string_view, QAction *> items)
        : menu_(menu), items_(std::move(items)) {}

    void set_status_text(std::string_view text) override { item(tray_status_item_id)->setText(qstr(text)); }
    void set_approvals_enabled(bool enabled) override {
        item(tray_menu_table()[std::size_t(TrayAction::OpenApprovals)].id)->setEnabled(enabled);
    }
    void set_autostart_checked(bool checked) override {
        item(tray_menu_table()[std::size_t(TrayAction::ToggleAutostart)].id)->setChecked(checked);
    }

    bool build_icon() override {
        if (!platform_has_tray()) return false;
        const auto image = tray_icon_image(false);
        if (!image) return false;
        // Shown even when no tray host runs yet: on X11 Qt docks the icon once one appears.
        icon_ = std::make_unique<QSystemTrayIcon>(*image);
        icon_->setContextMenu(&menu_);
        icon_->setToolTip(QStringLiteral("Sorvendale Bridge"));
        // Qt opens the menu itself on a right click; a left click opens it as well.
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, &menu_,
                         [menu = &menu_](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger && !menu->isVisible())
                                 menu->popup(QCursor::pos());
                         });
        icon_->show();
        return true;
    }
    bool has_icon() const override { return icon_ != nullptr; }
    void set_icon(bool connected) override {
        if (!icon_) return;
        icon_->setIcon(tray_icon_image(connected).value_or(QIcon()));
    }
    void set_tooltip(std::string_view text) override {
        if (icon_) icon_->setToolTip(qstr(text));
    }
    void drop_icon() override { icon_.reset(); }

private:
    QAction *item(std::string_view id) const { return items_.at(id); }

    QMenu &menu_;
    std::map<std::string_view, QAction *> items_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// Builds the menu; each action item's click is forwarded through the proxy as a Menu event.
std::map<std::string_view, QAction *> build_menu(QMenu &menu, bool with_log, const TrayProxy &proxy) {
    menu.setObjectName(QStringLiteral("sorvendale-tray-menu"));
    menu.setWindowTitle(QStringLiteral("Sorvendale Bridge menu"));
    std::map<std::string_view, QAction *> items;
    for (const TrayMenuItem &spec : tray_menu_layout(with_log)) {
        if (spec.kind == TrayMenuItem::Kind::Separator) {
            menu.addSeparator();
            continue;
        }
        QAction *action = menu.addAction(qstr(spec.text));
        action->setObjectName(qstr(spec.id));
        action->setEnabled(spec.enabled);
        if (spec.kind == TrayMenuItem::Kind::Check) action->setCheckable(true);
        if (spec.id != tray_status_item_id) {
            QObject::connect(action, &QAction::triggered, &menu,
                             [proxy, id = std::string(spec.id)] { forward_menu_event(proxy, id); });
        }
        items[spec.id] = action;
    }
    return items;
}

}  // namespace

std::optional<int> run_gui_tray_loop(TrayModel &model, TrayEvents &events, const std::string &platforms,
                                     const std::function<void()> &) {
    // QApplication keeps references to argc and argv for its whole life.
    std::string arg0 = "SorvendaleBridge", arg1 = "-platform", arg2 = platforms;
    char *argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    int argc = platforms.empty() ? 1 : 3;
    QApplication app(argc, argv);
    // Qt takes the user's locale for the whole process; numbers the program writes (log lines,
    // documents) keep the decimal point on every thread.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setQuitOnLastWindowClosed(false);

    QMenu menu;
    QtTrayView view(menu, build_menu(menu, !model.log_path().empty(), events.proxy()));
    TrayHandler handler{model, view, tray_menu_table()};
    QObject dispatcher;

    const auto drain = [&] {
        for (const UserEvent &event : events.take()) {
            if (tray_event_handler(handler, event) == LoopControl::Exit) {
                events.close();
                QCoreApplication::exit(0);
                return;
            }
        }
    };
    // The start event runs first in the loop; events sent before it wait in the channel.
    QMetaObject::invokeMethod(
        &dispatcher,
        [&] {
            tray_event_handler(handler, LoopStarted{});
            drain();
        },
        Qt::QueuedConnection);
    events.attach(
        [&dispatcher, drain] { QMetaObject::invokeMethod(&dispatcher, drain, Qt::QueuedConnection); });

    const int code = QApplication::exec();
    events.close();
    view.drop_icon();
    return code;
}

}  // namespace sorvendale
