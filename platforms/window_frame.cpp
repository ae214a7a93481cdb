/*
 * Adjusts the native window frame behind Qt's back, with one set of functions compiled for Windows
 * and another for everything else. The macOS calls fetch the AppKit window from the widget and
 * send it messages through a short-lived ObjcRuntime. On Windows, the restored styles and the
 * message handler work as a pair: the styles bring back system behaviour, and the handler keeps
 * the system frame from taking up space. Failures caught as exceptions are logged and turned into
 * a neutral result.
 */
#include "platforms/window_frame.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <exception>
#include <stdexcept>

#include "app/utils/rounding.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dwmapi.h>
#else
#include <dlfcn.h>
#endif

namespace {
Q_LOGGING_CATEGORY(lcNativeFrame, "app.ui.native.frame")
}

namespace tarvo::platforms {

QPoint _logical_point(int x, int y, double ratio) {
    if (ratio == 0.0) ratio = 1.0;
    return {static_cast<int>(utils::round_half_even(x / ratio)), static_cast<int>(utils::round_half_even(y / ratio))};
}

#ifndef Q_OS_WIN
namespace {
// The Objective-C runtime, opened by path on every call.
struct ObjcRuntime {
    void* library = nullptr;
    using SelRegister = void* (*)(const char*);
    using GetClass = void* (*)(const char*);
    SelRegister sel = nullptr;
    GetClass cls = nullptr;
    void* msg_send = nullptr;

    ObjcRuntime() {
        library = dlopen("/usr/lib/libobjc.A.dylib", RTLD_NOW);
        if (!library) throw std::runtime_error(dlerror());
        sel = reinterpret_cast<SelRegister>(dlsym(library, "sel_registerName"));
        cls = reinterpret_cast<GetClass>(dlsym(library, "objc_getClass"));
        msg_send = dlsym(library, "objc_msgSend");
        // A missing entry point stops construction, so send never calls through a null pointer.
        if (!sel || !cls || !msg_send) throw std::runtime_error("objective-c runtime function missing");
    }
    ~ObjcRuntime() {
        if (library) dlclose(library);
    }
    // objc_msgSend must be called through the exact signature of the target method, so R and A
    // have to match it; a wrong integer width or return type would corrupt the call.
    template <class R, class... A>
    R send(void* receiver, const char* selector, A... args) const {
        using Shape = R (*)(void*, void*, A...);
        return reinterpret_cast<Shape>(msg_send)(receiver, sel(selector), args...);
    }
    // Under cocoa, winId is the NSView pointer. The view's window is null while it is not placed
    // in one, so callers check the result.
    void* ns_window(QWidget* window) const {
        void* view = reinterpret_cast<void*>(static_cast<quintptr>(window->winId()));
        return send<void*>(view, "window");
    }
};

// Other Qt platforms do not give an NSView as winId, so sending it a message would be invalid;
// both macOS functions ask this first.
bool on_cocoa() { return QApplication::platformName() == QLatin1String("cocoa"); }
}  // namespace

std::optional<long long> _mac_title_visibility(QWidget* window, std::optional<bool> hidden) {
    if (!on_cocoa()) return std::nullopt;
    try {
        ObjcRuntime objc;
        void* ns_window = objc.ns_window(window);
        if (!ns_window) return std::nullopt;
        // Without a value in `hidden` nothing is changed and the call only reads the current
        // state.
        if (hidden) objc.send<void, long long>(ns_window, "setTitleVisibility:", *hidden ? NS_WINDOW_TITLE_HIDDEN : 0);
        return objc.send<long long>(ns_window, "titleVisibility");
    } catch (const std::exception& error) {
        qCWarning(lcNativeFrame) << "隐藏 macOS 窗口标题文字失败" << error.what();
        return std::nullopt;
    }
}

bool _mac_unified_title_bar(QWidget* window) {
    if (!on_cocoa()) return false;
    try {
        ObjcRuntime objc;
        void* ns_window = objc.ns_window(window);
        if (!ns_window) return false;
        // The unified look needs a toolbar, so an empty one is added if the window has none. A
        // second call finds it and does not add another.
        if (!objc.send<void*>(ns_window, "toolbar")) {
            void* toolbar = objc.send<void*>(objc.send<void*>(objc.cls("NSToolbar"), "alloc"), "init");
            objc.send<void, bool>(toolbar, "setShowsBaselineSeparator:", false);
            objc.send<void, void*>(ns_window, "setToolbar:", toolbar);
            // The window keeps its own reference to the toolbar, so the one from alloc is given up
            // here.
            objc.send<void*>(toolbar, "release");
        }
        // Not every macOS release has these setters, and sending an unknown selector raises an
        // Objective-C exception, so each is asked for first.
        if (objc.send<bool, void*>(ns_window, "respondsToSelector:", objc.sel("setToolbarStyle:")))
            objc.send<void, long long>(ns_window, "setToolbarStyle:", 3);
        if (objc.send<bool, void*>(ns_window, "respondsToSelector:", objc.sel("setTitlebarSeparatorStyle:")))
            objc.send<void, long long>(ns_window, "setTitlebarSeparatorStyle:", 1);
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcNativeFrame) << "设置 macOS 统一标题栏失败" << error.what();
        return false;
    }
}

bool foreground_window_of_other_process() { return false; }

// Mode "windows" is never chosen off Windows.
void _windows_restore_frame_styles(QWidget*, bool, bool) {}
std::pair<bool, qintptr> _windows_native_event(QWidget*, void*, const std::function<int(const QPoint&)>&) {
    return {false, 0};
}

#else  // Q_OS_WIN

bool foreground_window_of_other_process() {
    HWND foreground = GetForegroundWindow();
    if (!foreground) return false;
    // Stays 0 if the lookup fails, which then counts as no other process.
    DWORD pid = 0;
    GetWindowThreadProcessId(foreground, &pid);
    return pid != 0 && pid != GetCurrentProcessId();
}

std::optional<long long> _mac_title_visibility(QWidget*, std::optional<bool>) { return std::nullopt; }
bool _mac_unified_title_bar(QWidget*) { return false; }

// Only adds style bits; a false flag does not clear a bit that is already set.
void _windows_restore_frame_styles(QWidget* window, bool resizable, bool minimizable) {
    try {
        HWND hwnd = reinterpret_cast<HWND>(window->winId());
        LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        style |= WS_CAPTION | WS_THICKFRAME | WS_SYSMENU;
        if (minimizable) style |= WS_MINIMIZEBOX;
        if (resizable) style |= WS_MAXIMIZEBOX;
        SetWindowLongW(hwnd, GWL_STYLE, style);
        const MARGINS margins{0, 0, 1, 0};
        DwmExtendFrameIntoClientArea(hwnd, &margins);
        // Windows applies changed styles only after SWP_FRAMECHANGED, which makes it send
        // WM_NCCALCSIZE again; the other flags keep size, position and stacking.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    } catch (const std::exception& error) {
        qCWarning(lcNativeFrame) << "恢复窗口边框样式失败" << error.what();
    }
}

std::pair<bool, qintptr> _windows_native_event(QWidget* window, void* message,
                                               const std::function<int(const QPoint&)>& hit) {
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_NCCALCSIZE && msg->wParam) {
        // Answering 0 without touching the rectangle makes the client area the whole window, so no
        // caption or border is drawn around it.
        if (!IsZoomed(msg->hwnd)) return {true, 0};
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        using DpiForWindow = UINT(WINAPI*)(HWND);
        using MetricsForDpi = int(WINAPI*)(int, UINT);
        // Looked up at run time because older Windows releases lack them; linking to them directly
        // would keep the program from starting there.
        auto dpi_for_window = reinterpret_cast<DpiForWindow>(GetProcAddress(user32, "GetDpiForWindow"));
        auto metrics_for_dpi = reinterpret_cast<MetricsForDpi>(GetProcAddress(user32, "GetSystemMetricsForDpi"));
        const UINT dpi = dpi_for_window ? dpi_for_window(msg->hwnd) : 96;
        const int inset = metrics_for_dpi ? metrics_for_dpi(SM_CXSIZEFRAME, dpi) + metrics_for_dpi(SM_CXPADDEDBORDER, dpi)
                                          : GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(msg->lParam);
        // A maximized window reaches past the screen by its frame on each side. With an inset of
        // 8, -8..1928 becomes 0..1920, so no content is cut off.
        params->rgrc[0].left += inset;
        params->rgrc[0].top += inset;
        params->rgrc[0].right -= inset;
        params->rgrc[0].bottom -= inset;
        return {true, 0};
    }
    if (msg->message != WM_NCHITTEST) return {false, 0};
    // The cast to short keeps the sign, as screens left of or above the main one have negative
    // coordinates: 65526 becomes -10.
    POINT point{static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))};
    if (!ScreenToClient(msg->hwnd, &point)) return {false, 0};
    return {true, hit(_logical_point(point.x, point.y, window->devicePixelRatioF()))};
}

#endif

}  // namespace tarvo::platforms
