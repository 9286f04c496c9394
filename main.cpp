// Vantelio: flash ISO images to USB drives.
#include <cstdio>

#include "app/app.h"
#include "shell/bindings.h"
#include "shell/i18n.h"
#include "shell/options.h"
#include "shell/shell.h"

int main() {
    const shell::Language language = shell::setUpTranslations();
    App app;

    shell::Options options;
    options.applicationId = "org.vantelio.Vantelio";  // the AppStream id
    options.title = "Vantelio";                       // the product's name, never translated
    options.language = language.bcp47;
    options.direction = language.direction;
    options.width = 1024;
    options.height = 768;
    // Alpha 1 of 255 (almost transparent) until the page paints: kept, as the window test expects.
    options.background = {27, 38, 54, 1};
    options.assetsResourcePath = "/app/vantelio/page";
    options.iconResourcePath = "/app/vantelio/icon/vantelio.svg";
    options.iconName = "vantelio";
    // Our own origin only; the stylesheet carries one font subset inline as a data: URL.
    options.contentSecurityPolicy =
        "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self' data:; "
        "img-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'; "
        "base-uri 'none'; form-action 'none'";
    // Asked while a job runs, in the words of the job: a write, or a save that only reads.
    auto& close = options.closeConfirmation;
    close.needed = [&app] { return app.burning(); };
    close.words = [&app] { return app.closeWords(); };
    close.keepLabel = _("_Keep Open");
    close.closeLabel = _("_Close Anyway");
    // An image dropped on the window is chosen as if picked in the dialog.
    options.fileDropEvent = "image:dropped";
    // The drive list follows plugging: one refresh per stick, whatever its partitions.
    options.deviceWatches = {{.subsystem = "block", .event = "drives:changed"}};
    options.onStartup = [&app](shell::ShellContext ctx) { app.startup(ctx); };
    options.bindings = {
        shell::bind("main.App.Greet", &app, &App::Greet),
        shell::bind("main.App.ListDir", &app, &App::ListDir),
        shell::bind("main.App.OpenFileDialog", &app, &App::OpenFileDialog),
        shell::bind("main.App.SaveFileDialog", &app, &App::SaveFileDialog),
        shell::bind("main.App.FindChecksum", &app, &App::FindChecksum),
        shell::bind("main.App.ChecksumImage", &app, &App::ChecksumImage),
        shell::bind("main.App.CancelChecksum", &app, &App::CancelChecksum),
        shell::bind("main.App.ListUSB", &app, &App::ListUSB),
        shell::bind("main.App.InspectImage", &app, &App::InspectImage),
        shell::bind("main.App.BurnISO", &app, &App::BurnISO),
        shell::bind("main.App.BurnISOToDrives", &app, &App::BurnISOToDrives),
        shell::bind("main.App.StopBurn", &app, &App::StopBurn),
        shell::bind("main.App.FormatUSB", &app, &App::FormatUSB),
        shell::bind("main.App.SaveImage", &app, &App::SaveImage),
    };

    if (auto ran = shell::run(std::move(options)); !ran) {
        std::fprintf(stderr, "Error: %s\n", ran.error().c_str());
    }
    return 0;  // also after an error: kept because callers and the tests expect status 0
}
