// The program: a window in the project browser, tablet or phone by the screen (VELMORA_IDIOM
// overrides). Files named on the command line are handed over as another program's "open with"
// would be. --screenshot FILE.png writes what the window shows once it has been drawn, then quits.
//
// The window system's application states reach the lifecycle here, the one place outside the
// toolkit that talks to Qt directly, until the toolkit offers a state source of its own.

#include "app/AppDelegate.h"
#include "app/AppDelegateLifecycle.h"
#include "app/DocumentEditorFactory.h"
#include "effects/screens/FilterScreens.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/InstanceChannel.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

ApplicationState fromQt(Qt::ApplicationState s) {
    switch (s) {
    case Qt::ApplicationActive: return ApplicationState::Active;
    case Qt::ApplicationInactive: return ApplicationState::Inactive;
    default: return ApplicationState::Hidden;
    }
}

/** One program per documents folder: two would delete each other's leftovers and Inbox files. */
int lockInstance() {
    std::string path = fnd::appendingPathComponent(fnd::Folders::runtime(), "instance.lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -2;
    }
    return fd;
}

std::string absolute(const std::string& arg) {
    if (arg.empty() || arg[0] == '/' || arg.find("://") != std::string::npos) return arg;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return arg;
    return fnd::standardizingPath(fnd::appendingPathComponent(cwd, arg));
}

} // namespace

int main(int argc, char** argv) {
    std::string shot;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) shot = argv[++i];
        else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: velmora [--screenshot FILE.png] [AUDIO FILE...]\n");
            return 0;
        } else files.push_back(absolute(argv[i]));
    }

    const std::string socketPath = fnd::appendingPathComponent(fnd::Folders::runtime(), "instance.sock");
    int lock = lockInstance();
    if (lock == -2) {
        // The running program takes this launch's files.
        if (!files.empty() && fnd::InstanceChannel::forward(socketPath, files)) {
            std::fprintf(stderr, "Handed %zu file(s) to the running Velmora\n", files.size());
            return 0;
        }
        std::fprintf(stderr, "Velmora is already running for %s\n", fnd::Folders::documents().c_str());
        return files.empty() ? 0 : 1;
    }
    fnd::Folders::clearTemporary();

    ui::QtRunLoopHost host;
    VelmoraInstallFilterScreens();
    installDocumentEditor();
    std::unique_ptr<AppDelegateShared> delegate = makeApplicationDelegate(ui::Device::current().isPad());
    delegate->applicationDidFinishLaunchingWithOptions(fnd::Value());
    auto window = std::static_pointer_cast<ui::Window>(delegate->window()->shared_from_this());
    ui::WindowHost shown(window);
    shown.show();

    ApplicationLifecycle lifecycle(delegate.get());
    lifecycle.setTerminationHandler([] { ui::QtRunLoopHost::quit(0); });
    lifecycle.installSignalHandlers();
    lifecycle.startPressurePolling();
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                     [&lifecycle](Qt::ApplicationState s) { lifecycle.stateChanged(fromQt(s)); });
    QObject::connect(qGuiApp, &QGuiApplication::aboutToQuit, [&lifecycle] { lifecycle.terminate(); });
    // Start active: a window manager may never report focus (a bare X server).
    lifecycle.stateChanged(ApplicationState::Active);

    auto& loop = fnd::RunLoop::main();
    for (const std::string& f : files)
        loop.post([&delegate, f] { delegate->applicationHandleOpenURL(f); });
    std::unique_ptr<fnd::InstanceChannel> channel;
    if (lock >= 0)
        channel = fnd::InstanceChannel::listen(socketPath,
                                               [&delegate](const std::string& f) { delegate->applicationHandleOpenURL(f); });

    if (!shot.empty()) {
        loop.performSelector(&shown, "screenshot", 0.5, [&] {
            auto img = shown.grab();
            bool ok = img && img->writePNG(shot);
            std::fprintf(stderr, ok ? "Wrote %s\n" : "Could not write %s\n", shot.c_str());
            ui::QtRunLoopHost::quit(ok ? 0 : 1);
        }, fnd::RunLoopMode::Common);
    }
    int rc = host.exec();
    channel.reset();
    lifecycle.terminate();
    if (lock >= 0) ::close(lock);
    return rc;
}
