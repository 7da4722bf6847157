/*
 * Asks the X server about one monitor and returns its name, sizes and current size. ReadPrimary
 * does the work in one pass, and each public function calls it and keeps one field, so each call
 * opens its own connection and two calls may see different states if a monitor changes between
 * them.
 */
#include "host/display_modes/display_modes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace host::display_modes {

namespace {

struct Primary {
    std::string name;
    std::vector<Mode> modes;
    std::optional<Mode> current;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// Xlib's default handler ends the process when an output vanishes between two requests (a
// monitor unplugged): while the modes are read, errors only leave the answers empty.
class ScopedErrorHandler {
public:
    ScopedErrorHandler() : m_previous(XSetErrorHandler(&IgnoreError)) {}
    ~ScopedErrorHandler() { XSetErrorHandler(m_previous); }
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    XErrorHandler m_previous;
};

// Outputs list their modes by id alone; the sizes are in the shared screen resources, so each id
// is looked up there. `found` tells a missing id from a real size.
Mode SizeOf(const XRRScreenResources* resources, RRMode id, bool* found) {
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id == id) {
            *found = true;
            return {static_cast<int>(resources->modes[i].width),
                    static_cast<int>(resources->modes[i].height)};
        }
    }
    *found = false;
    return {};
}

Primary ReadPrimary() {
    Primary out;
    // Declared before the display so that it is destroyed after it: errors that arrive while the
    // connection closes still meet the quiet handler. The handler is process-wide, so other Xlib
    // connections share it meanwhile.
    const ScopedErrorHandler errors;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        return out;
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase)) {
        return out;
    }
    const ::Window root = DefaultRootWindow(display.get());
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display.get(), root);
    if (!resources) {
        return out;
    }
    RROutput output = XRRGetOutputPrimary(display.get(), root);
    // No output is marked as primary, so the first connected one stands in.
    if (output == 0) {
        for (int i = 0; i < resources->noutput && output == 0; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(display.get(), resources, resources->outputs[i]);
            if (info && info->connection == RR_Connected) {
                output = resources->outputs[i];
            }
            XRRFreeOutputInfo(info);
        }
    }
    if (XRROutputInfo* info =
            output ? XRRGetOutputInfo(display.get(), resources, output) : nullptr) {
        out.name.assign(info->name, static_cast<size_t>(info->nameLen));
        for (int i = 0; i < info->nmode; ++i) {
            bool found = false;
            const Mode mode = SizeOf(resources, info->modes[i], &found);
            if (found) {
                out.modes.push_back(mode);
            }
        }
        // A connected output that is switched off has no CRTC, which leaves `current` absent while
        // the name and modes are filled.
        if (info->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display.get(), resources, info->crtc)) {
                if (crtc->mode) {
                    // The CRTC's size includes rotation: a 1920x1080 monitor turned upright gives
                    // 1080x1920 here, though its mode list still says 1920x1080.
                    out.current =
                        Mode{static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return out;
}

} // namespace

std::string PrimaryOutput() {
    return ReadPrimary().name;
}

std::vector<Mode> PrimaryModes() {
    return ReadPrimary().modes;
}

std::optional<Mode> DesktopMode() {
    return ReadPrimary().current;
}

} // namespace host::display_modes
